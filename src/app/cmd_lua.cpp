// moonport lua-api: writes or checks the script API reference (docs/lua-api.md).
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "lua/wrap/ApiReference.h"

namespace moonport::app {
namespace {

const char* kLuaApiHelp =
    "usage: moonport lua-api [--out FILE | --check FILE]\n"
    "\n"
    "Writes the reference of the script API (classes and members bound for the scripts, the Lua\n"
    "functions and notifications the shell calls, the native modules) as Markdown, generated from\n"
    "the binding tables.\n"
    "\n"
    "  --out FILE     write it to FILE (default: standard output)\n"
    "  --check FILE   exit 1 when FILE differs from what the tables generate\n"
    "  --help         show this text\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "moonport lua-api: %s\n", message.c_str());
    return 2;
}

}  // namespace

int LuaApiCommand(int argc, char** argv) {
    std::string out;
    std::string check;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kLuaApiHelp, stdout);
            return 0;
        }
        if ((arg == "--out" || arg == "--check") && i + 1 < argc) {
            (arg == "--out" ? out : check) = argv[++i];
            continue;
        }
        return Fail(arg == "--out" || arg == "--check"
                        ? arg + " needs a file"
                        : "unknown option '" + arg + "' (see moonport lua-api --help)");
    }
    if (!out.empty() && !check.empty()) {
        return Fail("give --out or --check, not both");
    }
    std::string text;
    try {
        text = LuaApiReference();
    } catch (const std::exception& e) {
        return Fail(std::string("Failed to generate the reference: ") + e.what());
    }
    if (!check.empty()) {
        std::ifstream in(check, std::ios::binary);
        if (!in) {
            return Fail("Failed to read '" + check + "'");
        }
        std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (current != text) {
            std::fprintf(stderr,
                         "moonport lua-api: '%s' is out of date; regenerate it with "
                         "moonport lua-api --out %s\n",
                         check.c_str(), check.c_str());
            return 1;
        }
        return 0;
    }
    if (out.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        return Fail("Failed to write '" + out + "'");
    }
    return 0;
}

}  // namespace moonport::app
