// moonport: the shell's command-line entry. Parses the line with CLI11 and runs the chosen verb.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/Commands.h"

#ifndef MOONPORT_VERSION
// Used only when the build defines no version of its own.
#define MOONPORT_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kSummary =
    "moonport: the native shell of a mobile online game (hot update, asset bundles, Lua game,\n"
    "game-server connection), with its content build and development servers.";

}  // namespace

int main(int argc, char** argv) {
    using namespace moonport::app;
    // Gets the raw arguments, before the parser is built or any of the errors below can be
    // printed.
    StartJsonOutputIfAsked(argc, argv);
    CLI::App root{kSummary, "moonport"};
    root.set_version_flag("--version", std::string("moonport ") + MOONPORT_VERSION);
    // Zero verbs are allowed, so a bare "moonport" parses without an error and reaches the help
    // text further down.
    root.require_subcommand(0, 1);
    root.footer("Run 'moonport help VERB' or 'moonport VERB --help' for a verb's options.");
    // Must come before the verbs are added: CLI11 hands these defaults to a subcommand when it is
    // created, not afterwards.
    root.option_defaults()->always_capture_default();

    std::map<CLI::App*, Verb> verbs;
    for (auto add : {AddRunVerb, AddPackVerb, AddServeVerb, AddGameServerVerb, AddDemoVerb, AddSettingsVerb,
                     AddKeygenVerb, AddLuaApiVerb, AddTestLuaVerb, AddNewVerb, AddVerifyVerb}) {
        Verb verb = add(root);
        // Keyed by the parser's own pointer, which get_subcommands returns again after parsing, so
        // the chosen verb is found without comparing names.
        verbs[verb.command] = verb;
    }
    std::string helpVerb;
    CLI::App* help = root.add_subcommand("help", "show the help of the program or of one verb");
    help->add_option("VERB", helpVerb, "the verb to describe");

    // "moonport nope": name the verb, as the parser would only say an argument was not expected.
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        // With a filter argument, even an empty one, CLI11 lists all registered subcommands;
        // without one it lists those found on the parsed line.
        for (const CLI::App* sub : root.get_subcommands({})) {
            known = known || sub->check_name(argv[1]);
        }
        if (!known) {
            PrintError(std::string("moonport: unknown command '") + argv[1] + "' (see moonport --help)");
            return 2;
        }
    }
    try {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before it, or a request for help would end as an error with status 2.
        root.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << root.help("", CLI::AppFormatMode::Normal);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << root.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        // The verb's own --help is thrown as CallForHelp from inside it: print that verb's text.
        std::string prefix = "moonport";
        // Adds the verb reached before the failure, so a missing option of verify is reported
        // under "moonport verify" and points to that verb's help.
        for (const CLI::App* sub : root.get_subcommands()) {
            prefix += " " + sub->get_name();
        }
        PrintError(prefix + ": " + e.what() + "\n(see " + prefix + " --help)");
        return 2;
    }
    std::vector<CLI::App*> chosen = root.get_subcommands();
    if (chosen.empty()) {
        std::cout << root.help();
        return 0;
    }
    // The help command has no entry in the map, so it must be dealt with before the lookup at the
    // end, where at() would throw for it.
    if (chosen.front() == help) {
        if (helpVerb.empty()) {
            std::cout << root.help();
            return 0;
        }
        if (help->check_name(helpVerb)) {
            std::cout << help->help("moonport");
            return 0;
        }
        for (auto& [command, verb] : verbs) {
            if (command->check_name(helpVerb)) {
                std::cout << command->help("moonport");
                return 0;
            }
        }
        PrintError("moonport help: unknown command '" + helpVerb + "' (see moonport --help)");
        return 2;
    }
    // The verb's result becomes the exit status of the process.
    return verbs.at(chosen.front()).run();
}
