// moonport lua-api: writes or checks the script API reference (docs/lua-api.md).
// moonport test-lua: runs Lua test files inside the shell on the manual clock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "app/Commands.h"
#include "luawrap/ApiReference.h"
#include "luawrap/LuaTestRunner.h"
#include "shell/Shell.h"

namespace moonport::app {
namespace {

// Registers two verbs whose actions run later, each on its own shared options record. The lua-api
// action generates the whole reference in memory first, then either compares it with a file or
// writes it to a file or standard output, so a failed generation leaves an existing file
// untouched. The test-lua action installs the shell, hands the options to a test runner that
// reports on standard output, and turns the runner's result into the exit status.
struct TestLuaOptions {
    std::vector<std::string> paths;
    std::string filter;
    std::string scripts;
    bool watch = false;
};

struct LuaApiOptions {
    // Empty means standard output.
    std::string out;
    // Empty means no comparison; otherwise nothing is written, only compared.
    std::string check;
};

// Status 2 marks a file that could not be read, as distinct from status 1 for a reference that is
// out of date.
int Fail(const std::string& message) {
    std::fprintf(stderr, "moonport lua-api: %s\n", message.c_str());
    return 2;
}

// Returns 0 when the text was written or matches, 1 when generating, comparing or writing fails,
// and 2 when the file to check cannot be opened.
int RunLuaApi(const LuaApiOptions& options) {
    std::string text;
    try {
        text = LuaApiReference();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moonport lua-api: Failed to generate the reference: %s\n", e.what());
        return 1;
    }
    // Tested before the output path, so a check never reaches the code that truncates a file.
    if (!options.check.empty()) {
        std::ifstream in(options.check, std::ios::binary);
        if (!in) {
            return Fail("Failed to read '" + options.check + "': " + std::strerror(errno) + ".");
        }
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An exact comparison of bytes: a changed line ending or a missing last newline also
        // counts as out of date.
        if (current != text) {
            std::fprintf(stderr,
                         "moonport lua-api: '%s' is out of date; regenerate it with "
                         "moonport lua-api --out %s\n",
                         options.check.c_str(), options.check.c_str());
            return 1;
        }
        return 0;
    }
    if (options.out.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
    // Saved at once, since the write and close that follow may change errno. Zero means the file
    // did open.
    const int openError = file ? 0 : errno;
    file << text;
    // Closing flushes the buffer, so a full disk may show up only here. The stream keeps its
    // failed state, and the single test below therefore covers opening, writing and flushing.
    file.close();
    if (!file) {
        // Not a usage error: the reference could not be written where asked.
        std::fprintf(stderr, "moonport lua-api: Failed to write '%s': %s.\n", options.out.c_str(),
                     openError != 0 ? std::strerror(openError) : "the write did not complete");
        return 1;
    }
    return 0;
}

}  // namespace

Verb AddLuaApiVerb(CLI::App& root) {
    auto o = std::make_shared<LuaApiOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "lua-api", "write the script API reference (docs/lua-api.md)",
        "Writes the reference of the script API as Markdown, generated from the binding tables: the\n"
        "classes and members bound for the scripts, the Lua functions and notifications the shell\n"
        "calls, the native modules.");
    auto* out =
        cmd->add_option("--out", o->out, "write it to FILE (default: standard output)")->type_name("FILE");
    // Excluding --out makes the parser refuse both together, so the order of the branches in
    // RunLuaApi never has to settle a conflict.
    cmd->add_option("--check", o->check, "exit 1 when FILE differs from what the tables generate")
        ->type_name("FILE")
        ->check(ExistingFile())
        ->excludes(out);
    return {cmd, [o] { return RunLuaApi(*o); }};
}

Verb AddTestLuaVerb(CLI::App& root) {
    auto o = std::make_shared<TestLuaOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "test-lua", "run Lua test files inside the shell on the manual clock",
        "Runs each Lua test file (or every .lua file of a directory) in a fresh engine and Lua\n"
        "environment with the whole script API. A file registers cases with test(name, fn) and\n"
        "drives frames with frames(n); expect, expect_eq, expect_error, wait_until and logged help.\n"
        "Each case is reported; the status is 1 when a case or a file failed.");
    cmd->add_option("PATH", o->paths, "test files or directories")
        ->required()
        ->type_name("FILE|DIR")
        ->default_str("")
        ->check(ExistingPath());
    cmd->add_option("--filter", o->filter,
                    "run only the cases whose name contains TEXT (status 1 when none does)")
        ->type_name("TEXT");
    cmd->add_option("--scripts", o->scripts,
                    "require finds the game's modules in DIR, laid out like a content source's Lua folder")
        ->type_name("DIR")
        ->check(ExistingDirectory());
    // The lookup of --scripts works only after that option has been added; CLI11 throws for a name
    // it does not know.
    cmd->add_flag("--watch", o->watch,
                  "reload a module changed in the --scripts folder before the next frame, as moonport run "
                  "--watch does (see docs/content.md)")
        ->needs(cmd->get_option("--scripts"));
    return {cmd, [o] {
                // The whole shell, as moonport run installs it; the update's dialogs answer no.
                Shell::Install({DialogAnswer::No, nullptr});
                // The runner is built after the shell is installed, and its settings are made
                // before Run.
                LuaTestRunner runner(std::cout);
                runner.SetFilter(o->filter);
                runner.SetScriptsDir(o->scripts);
                runner.SetWatch(o->watch);
                return runner.Run(std::vector<std::filesystem::path>(o->paths.begin(), o->paths.end())) ? 0
                                                                                                        : 1;
            }};
}

}  // namespace moonport::app
