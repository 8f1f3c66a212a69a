// moonport pack: the content build. Turns a content source into the files the client reads, for
// the package directory or for the content server.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Cli.h"
#include "app/Commands.h"
#include "pack/ContentBuild.h"
#include "pack/PackError.h"

namespace moonport::app {
namespace {

// Describes the content build on the command line and starts it. Parsing fills a shared record;
// the action then copies the build's options out of it, adds the package number and key file only
// if they were given, applies the key file as settings and calls the build. Refused settings give
// status 2, an exception from the build gives 1, and a finished build prints a summary and gives
// 0.
constexpr const char* kAbout =
    "Builds the content source SRC into OUT: what a package directory holds, and what a content\n"
    "server serves. The same SRC and options give the same bytes. OUT is written in a folder next to\n"
    "it and then put in its place; an existing OUT is replaced only when it is empty or an earlier\n"
    "build's output.";

// Nothing here enforces these rules: the text only describes what the content build does, so a
// change of the source layout or of the output has to be repeated here by hand. As an example of
// the deepest-folder rule, with lines for assets/ui and assets/ui/update, a file in
// Assets/UI/Update goes to "assets/ui/update.bndlpak".
constexpr const char* kFooter =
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
    "                       \"extra/<package>/extra_version\" (written always, at the resource version)\n"
    "                       and of its CRC-32s, \"extra/<package>/extra_version.crc\".\n"
    "  Patch/**.lua         the code patch, signed for --dll-version (needed then), its chunks applied\n"
    "                       in path order; the private key comes from --keys (patch.private_key).\n"
    "  Raw/**               files copied to OUT unchanged (the first scene, sdkConfig.txt).\n"
    "\n"
    "OUT receives the bundles, \"manifest.bndlpak\", \"artresmanifest.bndlpak\" and\n"
    "\"unresmanifest.bndlpak\", the virtual disk \"res\" with every bundle and its list \"ver\",\n"
    "\"version\" (res and dll), the extra files and their list, and the code patch.\n";

// Declared ahead for the action below. The definition sits in the unnamed namespace reopened at
// the end, which is the same namespace within one source file.
int RunPack(const pack::PackOptions& options);

// The options, with plain fields where the build's record has optional ones.
struct PackArgs {
    // Most options are bound straight to this record; the action completes a copy of it with the
    // two fields below.
    pack::PackOptions options;
    // The 0 is no default: it reaches the build only if the user typed it, as the action first
    // asks whether the option was present.
    std::int32_t package = 0;
    // Empty when --keys was not given; the build's own field is then left as it is.
    std::string keys;
};

}  // namespace

Verb AddPackVerb(CLI::App& root) {
    auto args = std::make_shared<PackArgs>();
    // Points into the shared record and is used only for binding. The action captures args itself,
    // which keeps the bound fields alive until the command runs.
    pack::PackOptions* o = &args->options;
    CLI::App* cmd = AddVerbCommand(
        root, "pack", "build a content source tree into a package or a content-server tree", kAbout, kFooter);
    cmd->add_option("SRC", o->source, "the content source tree")->required();
    cmd->add_option("OUT", o->output, "the output directory")->required();
    cmd->add_option("--res-version", o->resVersion,
                    "resource version of \"version\", \"ver\" and the extra-files list")
        ->type_name("N")
        ->check(WholeNumber());
    cmd->add_option("--dll-version", o->dllVersion, "code-patch version of \"version\" and of the patch")
        ->type_name("N")
        ->check(WholeNumber());
    // The option object is kept because its count is the only way to tell an omitted --package
    // from --package 0. The empty default text leaves the real default to the description, since
    // the field's 0 would mislead.
    CLI::Option* package =
        cmd->add_option("--package", args->package,
                        "package number of the extra files (default: the pack.package setting, else 1)")
            ->type_name("N")
            ->default_str("")
            ->check(WholeNumber());
    cmd->add_flag(
        "--vfs", o->vfs,
        "the package form for clients with the virtual disk: bundles only inside \"res\"; the three "
        "manifest bundles and \"assets/ui/material.bndlpak\" (the shaders) stay beside it, since "
        "start-up opens them before the disk. Content servers need the loose bundles: build them "
        "without --vfs.");
    cmd->add_flag("--first-start", o->firstStart,
                  "also the enciphered first-start index, its 19 packs and the start-up archive, under their "
                  "hash names");
    cmd->add_option(
           "--keys", args->keys,
           "key file (\"key = value\") shared with the client: AES key and IV, hash-name suffix, patch "
           "keys; the development keys otherwise")
        ->type_name("FILE")
        ->check(ExistingFile());
    // Runs after parsing, when the bound fields have their values. The option pointer is captured
    // by value and stays valid as long as the command that owns it.
    return {
        cmd, [args, package] {
            // A copy, so that filling in the optional fields leaves the parsed record unchanged.
            pack::PackOptions options = args->options;
            // With --package 7 the count is 1 and 7 is passed on. Without the option the field
            // stays unset, and the build can tell that no number was chosen.
            if (package->count() > 0) {
                options.package = args->package;
            }
            if (!args->keys.empty()) {
                // Unknown keys are warned about and wrong types refused before anything is built.
                if (std::string problem = ApplySettings(SettingsOptions{args->keys, {}}); !problem.empty()) {
                    std::fprintf(stderr, "moonport pack: %s\n", problem.c_str());
                    return 2;
                }
                // The build gets the path as well, besides the settings just applied.
                options.keys = args->keys;
            }
            return RunPack(options);
        }};
}

namespace {

// Keeps exceptions from leaving the verb: their text goes to standard error and becomes status 1,
// while the summary goes to standard output.
int RunPack(const pack::PackOptions& options) {
    try {
        pack::PackResult result = pack::ContentBuild::Pack(options);
        // The cast makes the byte count match %lld whatever integer type the result uses. The last
        // %s is empty when no code patch was built, so the line ends after the output path.
        std::printf("moonport pack: %zu bundles, %lld bytes in \"res\", %zu files in %s%s\n", result.bundles,
                    static_cast<long long>(result.diskBytes), result.files.size(), options.output.c_str(),
                    result.patch ? ", with the code patch" : "");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moonport pack: %s\n", e.what());
        return 1;
    }
}

}  // namespace
}  // namespace moonport::app
