/*
 * Turns command-line text into program state: validators refuse bad values with a message, options
 * bind to records the caller owns, and the apply functions push those records into the engine's
 * log and build settings. One process-wide JSON flag, raised by the raw argument scan or by the
 * parsed log options, decides how errors and the program's own lines are printed. Nothing here
 * lowers it again, and a stream requested before it is raised stays the plain fallback. Settings
 * are applied from the key file first and then from the overrides in their given order.
 */
#include "app/Cli.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"

namespace moonport::app {

// A negative `max` means no upper limit. The validators here follow CLI11's convention: an empty
// string accepts the value, any other string is the error shown.
CLI::Validator WholeNumber(long long max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            // At most 18 digits always fit a signed 64-bit number, so std::stoll below cannot
            // throw. Longer text is refused even when the extra digits are leading zeros.
            const bool digits = !text.empty() && text.size() <= 18 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                return "takes a whole number from 0, not '" + text + "'";
            }
            // With a `max` of 65535, "65535" passes and "65536" gets the range message.
            if (max >= 0 && std::stoll(text) > max) {
                return "takes a number from 0 to " + std::to_string(max) + ", not '" + text + "'";
            }
            return {};
        },
        "");
}

CLI::Validator ExistingFile() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            std::error_code ec;
            // The error_code overload answers false instead of throwing when the path cannot be
            // examined, so that case gets the same message as a missing file, and so does a
            // directory.
            if (!std::filesystem::is_regular_file(path, ec)) {
                return "the file '" + path + "' does not exist";
            }
            return {};
        },
        "");
}

CLI::Validator ExistingDirectory() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            std::error_code ec;
            if (!std::filesystem::is_directory(path, ec)) {
                return "the directory '" + path + "' does not exist";
            }
            return {};
        },
        "");
}

CLI::Validator ExistingPath() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) {
                return "'" + path + "' does not exist";
            }
            return {};
        },
        "");
}

CLI::App* AddVerbCommand(CLI::App& root, const std::string& name, const std::string& summary,
                         const std::string& about, const std::string& footer) {
    CLI::App* cmd = root.add_subcommand(name, summary);
    std::string tail = about;
    if (!footer.empty()) {
        // Both texts share CLI11's single footer, `about` first; the blank line goes in only when
        // there is something to separate.
        tail += (tail.empty() ? "" : "\n\n") + footer;
    }
    if (!tail.empty()) {
        cmd->footer(tail + "\n");
    }
    return cmd;
}

// The options are bound by reference, so `options` must outlive the parsing of the command line.
void AddSettingsOptions(CLI::App& verb, SettingsOptions& options) {
    verb.add_option("--keys", options.keys, "read settings (keys, hosts, limits) from a \"key = value\" file")
        ->type_name("FILE")
        ->check(ExistingFile());
    // An option bound to a vector would otherwise go on taking the words after it; this way each
    // --set takes exactly one KEY=VALUE.
    verb.add_option("--set", options.sets, "override a setting (see moonport settings); may be repeated")
        ->type_name("KEY=VALUE")
        ->default_str("")
        ->allow_extra_args(false);
}

void AddLogOptions(CLI::App& verb, LogOptions& options) {
    verb.add_option("--log-level", options.level, "the lowest level of log lines written to stderr")
        ->type_name("LEVEL")
        ->check(CLI::IsMember({"info", "warning", "error"}).description(""));
    verb.add_option("--log-format", options.format,
                    "log lines as text (time, level, tag, message; continuation lines indented) or json (one "
                    "object per line: time, level, tag, message, stack)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}).description(""));
}

namespace {

bool& JsonOutput() {
    static bool json = false;
    return json;
}

}  // namespace

void ApplyLogOptions(const LogOptions& options) {
    engine::Log::SetStderrLevel(options.level == "error"     ? engine::LogLevel::Error
                                : options.level == "warning" ? engine::LogLevel::Warning
                                                             : engine::LogLevel::Info);
    engine::Log::SetStderrFormat(options.format == "json" ? engine::LogFormat::Json
                                                          : engine::LogFormat::Text);
    if (options.format == "json") {
        JsonOutput() = true;
        engine::Log::CaptureStandardStreams();
    }
}

// Scans the raw arguments, so it can run before CLI11 parses them and errors of the parsing itself
// already come out as JSON.
bool StartJsonOutputIfAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Accepts both spellings, one word with '=' or two words; the bound on `i + 1` keeps a
        // trailing "--log-format" from reading past the arguments.
        if (arg == "--log-format=json" ||
            (arg == "--log-format" && i + 1 < argc && std::string_view(argv[i + 1]) == "json")) {
            JsonOutput() = true;
            engine::Log::SetStderrFormat(engine::LogFormat::Json);
            engine::Log::CaptureStandardStreams();
            return true;
        }
    }
    return false;
}

std::FILE* OutputStream(const std::string& tag, std::FILE* fallback) {
    if (!JsonOutput()) {
        return fallback;
    }
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        const std::string& prefix = *static_cast<std::string*>(cookie);
        std::string_view text(data, size);
        // Each non-blank line becomes one entry: "a\n\nb" logs "a" and "b". Without a newline
        // `end` is the text's size, and the second min keeps remove_prefix within the text.
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            if (std::string_view line = text.substr(0, end);
                line.find_first_not_of(' ') != std::string_view::npos) {
                engine::Log::Info(prefix + std::string(line));
            }
            text.remove_prefix(std::min(end + 1, text.size()));
        }
        // Reports everything as consumed, dropped blank lines included; a smaller count would be a
        // write error to stdio.
        return static_cast<ssize_t>(size);
    };
    io.close = [](void* cookie) {
        delete static_cast<std::string*>(cookie);
        return 0;
    };
    // The stream owns the prefix and its close callback deletes it; only when fopencookie fails
    // must it be freed here.
    auto* prefix = new std::string("[" + tag + "] ");
    std::FILE* stream = fopencookie(prefix, "w", io);
    if (stream == nullptr) {
        delete prefix;
        return fallback;
    }
    // Line buffering hands text over at each newline, so entries appear as they are printed rather
    // than when a buffer fills.
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    // The streams live as long as the process, like the standard output they stand for.
    static std::vector<std::FILE*> streams;
    // Registers the exit handler once, with the first stream. Closing flushes an unfinished last
    // line into the log and frees the prefix.
    if (streams.empty()) {
        std::atexit([] {
            for (std::FILE* f : streams) {
                std::fclose(f);
            }
            streams.clear();
        });
    }
    streams.push_back(stream);
    return stream;
}

void PrintError(const std::string& text) {
    std::string out = text;
    if (JsonOutput()) {
        out = engine::Log::FormatEntry(engine::LogFormat::Json, engine::LogLevel::Error, text, {}, false,
                                       "App");
    }
    std::fprintf(stderr, "%s\n", out.c_str());
}

namespace {

// Warns about an undeclared key; answers the error of a value of the wrong type.
std::string CheckSetting(const std::string& key, const std::string& value, const std::string& origin) {
    // An unknown key is no error: the empty answer lets the caller store it all the same.
    if (engine::SettingsRegistry::Find(key) == nullptr) {
        const std::string nearest = engine::SettingsRegistry::Nearest(key);
        engine::Log::Warning(
            "[Settings] Unknown setting '" + key + "' (" + origin + ")" +
            (nearest.empty() ? "; see moonport settings." : "; did you mean '" + nearest + "'?"));
        return {};
    }
    const std::string problem = engine::SettingsRegistry::CheckValue(key, value);
    return problem.empty() ? problem : problem + " (" + origin + ")";
}

}  // namespace

// Stops at the first problem; settings stored before it stay in place.
std::string ApplySettings(const SettingsOptions& options,
                          const std::function<bool(const std::string&, const std::string&)>& keep) {
    if (!options.keys.empty()) {
        std::ifstream in(options.keys, std::ios::binary);
        if (!in) {
            return "Failed to read settings '" + options.keys + "': cannot open the file.";
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            for (auto& [key, value] : engine::BuildSettings::ParseText(text.str(), options.keys)) {
                if (std::string problem = CheckSetting(key, value, options.keys); !problem.empty()) {
                    return problem;
                }
                engine::BuildSettings::Set(key, value);
            }
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    for (const auto& s : options.sets) {
        // Splits at the first '=', so "a=b=c" sets "a" to "b=c" and "a=" sets an empty value,
        // while "=b" is refused.
        const auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0) {
            return "--set takes KEY=VALUE, not '" + s + "'";
        }
        std::string key = s.substr(0, eq);
        std::string value = s.substr(eq + 1);
        // An override that `keep` takes is neither checked nor stored here. Keys from the file are
        // not offered to it.
        if (keep && keep(key, value)) {
            continue;
        }
        if (std::string problem = CheckSetting(key, value, "--set"); !problem.empty()) {
            return problem;
        }
        engine::BuildSettings::Set(std::move(key), std::move(value));
    }
    return {};
}

}  // namespace moonport::app
