// The command line's shared pieces, on CLI11: a verb is a subcommand whose options bind to the
// fields of its own option record and a function that runs it with them. Adding an option is a
// field in the record and one `add_option`/`add_flag` line in the verb's Add function.
//
// Usage errors (an unknown option, a missing or malformed value, a bad number) are reported by
// main on stderr with status 2; --help and --version print on stdout with status 0.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace moonport::app {

// A verb added to the root: its subcommand and what runs it once the line is parsed.
struct Verb {
    CLI::App* command = nullptr;
    std::function<int()> run;
};

// The settings options every long-running verb takes: a key file and KEY=VALUE overrides.
struct SettingsOptions {
    std::string keys;
    std::vector<std::string> sets;
};

void AddSettingsOptions(CLI::App& verb, SettingsOptions& options);

// The log options: the lowest level written to stderr and the line format.
struct LogOptions {
    std::string level = "info";
    std::string format = "text";
};
void AddLogOptions(CLI::App& verb, LogOptions& options);
// Sets the engine log's stderr sink from the options.
void ApplyLogOptions(const LogOptions& options);
// Whether the command line asks for a JSON log ("--log-format json" anywhere on it): then
// everything the program prints is JSON, from the usage errors on. Answers whether it does.
bool StartJsonOutputIfAsked(int argc, char** argv);
// Writes a message of the command line to stderr: the text as it is, or one JSON log entry (tag
// "App", level error) when the log is JSON.
void PrintError(const std::string& text);
// With a JSON log, a stream whose every line becomes an information entry tagged `tag` (the
// progress line and the dialogs of a run); else `fallback`.
std::FILE* OutputStream(const std::string& tag, std::FILE* fallback);
// Loads the key file and the overrides into the build settings. `keep` may take an override
// first (run's configuration fields). A key that no library declares gets a warning naming the
// nearest declared key; a value of the wrong type is an error. Answers a usage error text, or
// empty.
std::string ApplySettings(
    const SettingsOptions& options,
    const std::function<bool(const std::string& key, const std::string& value)>& keep = {});

// Whole numbers from 0: "abc", "-3" and "1.5" are refused with the text they were given.
CLI::Validator WholeNumber(long long max = -1);
// The valid TCP ports, 0 meaning any free one.
inline CLI::Validator PortNumber() {
    return WholeNumber(65535);
}
// An existing file, named in the error when it is missing.
CLI::Validator ExistingFile();
// The same for a directory, and for a file or a directory.
CLI::Validator ExistingDirectory();
CLI::Validator ExistingPath();

// A verb's subcommand: `summary` is its line in the program's list of verbs, `about` (optional)
// the text its own help begins with, `footer` (optional) what its help ends with.
CLI::App* AddVerbCommand(CLI::App& root, const std::string& name, const std::string& summary,
                         const std::string& about = {}, const std::string& footer = {});

}  // namespace moonport::app
