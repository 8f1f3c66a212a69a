// moonport pack: the content build. Turns a content source into the files the client reads, for
// the package directory or for the content server.
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/ContentBuild.h"
#include "pack/PackError.h"

namespace moonport::app {
namespace {

constexpr const char* kUsage =
    "usage: moonport pack SRC OUT [--res-version N] [--dll-version N] [--package N]\n"
    "                     [--vfs] [--first-start] [--keys FILE]\n"
    "\n"
    "Builds the content source SRC into OUT: what a package directory holds, and what a content\n"
    "server serves. The same SRC and options give the same bytes. OUT is written in a folder next to\n"
    "it and then put in its place; an existing OUT is replaced only when it is empty or an earlier\n"
    "build's output.\n"
    "\n"
    "The content source:\n"
    "  Lua/<Family>/**      scripts: one bundle \"lua/<family>.bndlpak\" per family. A file becomes the\n"
    "                       module named by its path with \".\" for \"/\" and without its extension:\n"
    "                       Lua/Core/UI/Window.lua is required as Core.UI.Window. .lua, .txt and\n"
    "                       .bytes files only (the localisation file \"lang\" is Lua/Config/lang.txt).\n"
    "  Assets/**            pictures (.png .jpg), audio (.ogg), layouts (.prefab, JSON objects), scenes\n"
    "                       (.scene), texts (.txt .bytes .json .csv .xml .lua), materials (.mat),\n"
    "                       shaders (.shader), atlases (.spriteatlas), fonts (.fontsettings .font .ttf).\n"
    "                       Each file goes to the bundle of the deepest folder of bundles.txt that\n"
    "                       holds it; a file under no listed folder is an error. Assets are loaded by\n"
    "                       their path (\"Assets/UI/Prefab/Update/MessageBox.prefab\"), so two files of\n"
    "                       one bundle may not share a file name.\n"
    "  bundles.txt          one bundle per line: FOLDER UPDATETYPE [manifest=art|unres|main]\n"
    "                       [deps=FOLDER,...]. FOLDER is assets/ or a folder under it (any case); the\n"
    "                       bundle is its lower-case path + \".bndlpak\" (a line \"assets builtIn\"\n"
    "                       makes \"assets.bndlpak\" the bundle of every file no deeper line takes).\n"
    "                       UPDATETYPE is builtIn, update, laterUpdate or laterSelectUpdate. A line\n"
    "                       \"lua/<family> TYPE\" sets the update type of a script bundle (builtIn\n"
    "                       otherwise). manifest= picks the manifest that lists the bundle (main by\n"
    "                       default); deps= the bundles loaded before it. # starts a comment. Example:\n"
    "                           assets/ui/update   update\n"
    "                           assets/music       laterUpdate   manifest=art\n"
    "  Extra/<file>         extra files: each becomes \"extra/<package>/<file>.bndlpak\" and a line of\n"
    "                       \"extra/<package>/extra_version\" (written always, at the resource version).\n"
    "  Patch/**.lua         the code patch, signed for --dll-version (needed then), its chunks applied\n"
    "                       in path order; the private key comes from --keys (patch.private_key).\n"
    "  Raw/**               files copied to OUT unchanged (the first scene, sdkConfig.txt).\n"
    "\n"
    "OUT receives the bundles, \"manifest.bndlpak\", \"artresmanifest.bndlpak\" and\n"
    "\"unresmanifest.bndlpak\", the virtual disk \"res\" with every bundle and its list \"ver\",\n"
    "\"version\" (res and dll), the extra files and their list, and the code patch.\n"
    "\n"
    "options:\n"
    "  --res-version N   resource version of \"version\", \"ver\" and the extra-files list (0)\n"
    "  --dll-version N   code-patch version of \"version\" and of the patch (0)\n"
    "  --package N       package number of the extra files (the pack.package setting, else 1)\n"
    "  --vfs             the package form for clients with the virtual disk: bundles only inside\n"
    "                    \"res\"; the three manifest bundles and \"assets/ui/material.bndlpak\" (the\n"
    "                    shaders) stay beside it, since start-up opens them before the disk.\n"
    "                    Content servers need the loose bundles: build them without --vfs.\n"
    "  --first-start     also the enciphered first-start index, its 19 packs and the start-up\n"
    "                    archive, under their hash names\n"
    "  --keys FILE       key file (\"key = value\") shared with the client: AES key and IV, hash-name\n"
    "                    suffix, patch keys; the development keys otherwise\n";

bool ParseVersion(std::string_view text, std::int32_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

int RunPackCommand(int argc, char** argv) {
    pack::PackOptions options;
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "moonport pack: %s needs a value\n", name);
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto version = [&](const char* name, std::int32_t& out) {
            auto v = value(name);
            if (!v) {
                return false;
            }
            if (!ParseVersion(*v, out)) {
                std::fprintf(stderr, "moonport pack: %s takes a number from 0, not '%s'\n", name, v->c_str());
                return false;
            }
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--res-version") {
            if (!version("--res-version", options.resVersion)) {
                return 2;
            }
        } else if (a == "--dll-version") {
            if (!version("--dll-version", options.dllVersion)) {
                return 2;
            }
        } else if (a == "--package") {
            std::int32_t package = 0;
            if (!version("--package", package)) {
                return 2;
            }
            options.package = package;
        } else if (a == "--vfs") {
            options.vfs = true;
        } else if (a == "--first-start") {
            options.firstStart = true;
        } else if (a == "--keys") {
            auto v = value("--keys");
            if (!v) {
                return 2;
            }
            options.keys = *v;
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "moonport pack: unknown option '%s' (see moonport pack --help)\n",
                         a.c_str());
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::fputs("usage: moonport pack SRC OUT [options] (see moonport pack --help)\n", stderr);
        return 2;
    }
    options.source = positional[0];
    options.output = positional[1];
    try {
        pack::PackResult result = pack::ContentBuild::Pack(options);
        std::printf("moonport pack: %zu bundles, %lld bytes in \"res\", %zu files in %s%s\n", result.bundles,
                    static_cast<long long>(result.diskBytes), result.files.size(), options.output.c_str(),
                    result.patch ? ", with the code patch" : "");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moonport pack: %s\n", e.what());
        return 1;
    }
}

}  // namespace moonport::app
