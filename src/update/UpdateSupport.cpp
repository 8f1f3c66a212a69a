/*
 * Supplies the update's routines with message texts, file operations and script notifications.
 * Both text functions take their wording from Template, which falls back to a table compiled in
 * here. The file helpers differ in how they fail: some throw, with a message worded by Failure,
 * and others turn the error into a return value or a log line.
 */
#include "update/UpdateSupport.h"

#include <filesystem>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/core/Log.h"
#include "ui/Localization.h"
#include "update/Defaults.h"
#include "updatestore/FileIO.h"

namespace moonport::update_detail {
namespace fs = std::filesystem;

const EnvConfig& Env() {
    if (EnvConfig::Instance != nullptr) {
        return *EnvConfig::Instance;
    }
    // Built once, on the first call that finds no published record. A reference kept from then
    // still points at these defaults after the real record appears, so call Env() again instead of
    // storing it.
    static const EnvConfig fallback;
    return fallback;
}

namespace {

// The texts of the update's message keys when the language file cannot give them.
std::string_view BuiltInText(std::string_view key) {
    // The numbers in braces follow the order of the caller's arguments: 927 takes the needed size
    // first, then the free one.
    static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
        {"901", "Checking which resources changed..."},
        {"902", "New resources are available ({0}). Download them now?"},
        {"903", "Update"},
        {"904", "Download"},
        {"905", "Cancel"},
        {"906", "Checking the server version..."},
        {"907", "Retry"},
        {"908", "Cannot read the server version ({0}).\nAddress: {1}"},
        {"909", "Server version received."},
        {"910", "Local version read."},
        {"911", "Cannot read the package version."},
        {"912", "Fetching the resource list..."},
        {"913", "Cannot fetch the resource list ({0})."},
        {"917", "Update complete."},
        {"918", "Version {0} is now {1}."},
        {"919", "The network connection was lost. Retry when you are online again."},
        {"920", "Retry"},
        {"921", "Downloading {0} of {1} ({2})"},
        {"922", "Resetting the update..."},
        {"925", "Copying resources from the package..."},
        {"926", "The update could not be installed ({0}). Free some storage, then retry."},
        {"927", "Not enough free storage: {0} needed, {1} free. Free some storage, then retry."},
        {"928", "Some installed files are damaged ({0}). Retry to download them again."},
        {"929",
         "The update did not finish ({0}). The game runs on the installed version; the next start "
         "downloads the rest."},
    };
    for (const auto& [k, text] : kTexts) {
        if (k == key) {
            return text;
        }
    }
    return {};
}

std::string Template(std::string_view key) {
    std::string text = Localization::Get(key);
    // A text equal to its key means the language file gave no entry: "903" coming back as "903"
    // becomes "Update". A key missing from the table too, such as "914", is shown as it is.
    if (text == key) {
        if (std::string_view builtIn = BuiltInText(key); !builtIn.empty()) {
            return std::string(builtIn);
        }
    }
    return text;
}

}  // namespace

std::string Text(std::string_view key) {
    return Template(key);
}

std::string Format(std::string_view key, std::initializer_list<FormatArg> args) {
    return FormatComposite(Template(key), std::span<const FormatArg>(args.begin(), args.size()));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // A path that cannot be examined counts as absent, since the error is discarded.
    return fs::exists(path, ec);
}

void RemoveQuietly(const std::string& path) {
    store::RemoveQuietly(path);
}

void CreateDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // The return value would not do as a test: it is also false when the directory already exists.
    if (ec) {
        throw std::runtime_error(Failure("create directory", path, ec.message()));
    }
}

void CopyOver(const std::string& from, const std::string& to) {
    try {
        // The source is read whole before the target is touched, so an unreadable source leaves
        // the old target in place.
        engine::Bytes bytes = store::ReadWholeFile(from);
        if (std::string dir = store::DirectoryOf(to); !dir.empty()) {
            CreateDirectories(dir);
        }
        store::WriteFileAtomically(to, bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(Failure("copy", from, "to '" + to + "': " + e.what()));
    }
}

bool CopyQuietly(const std::string& from, const std::string& to) {
    try {
        CopyOver(from, to);
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(e.what());
        return false;
    }
}

std::int64_t FileSize(const std::string& path) {
    return store::FileSize(path);
}

std::string Failure(std::string_view action, std::string_view subject, std::string_view reason) {
    return store::FailureText(update_defaults::kTag, action, subject, reason);
}

void Notify(const engine::ScriptArgs& args) {
    engine::ScriptHost* host = engine::ScriptHost::Current();
    // Without a host the notification is dropped, not queued.
    if (host == nullptr) {
        return;
    }
    try {
        host->DispatchNotify(args);
    } catch (const std::exception& e) {
        // The first argument serves as the event's name in the log; an empty list or a non-string
        // gives "?".
        std::string event = !args.empty() && std::holds_alternative<std::string>(args.front())
                                ? std::get<std::string>(args.front())
                                : std::string("?");
        engine::Log::Exception(Failure("notify the scripts of", event, e.what()) + "\n" +
                               engine::CaptureStackTrace(1));
    }
}

}  // namespace moonport::update_detail
