#include "update/UpdateSupport.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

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
    static const EnvConfig fallback;
    return fallback;
}

std::string Text(std::string_view key) {
    return Localization::Get(key);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void RemoveQuietly(const std::string& path) {
    store::RemoveQuietly(path);
}

void CreateDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        throw std::runtime_error(Failure("create directory", path, ec.message()));
    }
}

void CopyOver(const std::string& from, const std::string& to) {
    try {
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
    if (host == nullptr) {
        return;
    }
    try {
        host->DispatchNotify(args);
    } catch (const std::exception& e) {
        std::string event = !args.empty() && std::holds_alternative<std::string>(args.front())
                                ? std::get<std::string>(args.front())
                                : std::string("?");
        engine::Log::Exception(Failure("notify the scripts of", event, e.what()) + "\n" +
                               engine::CaptureStackTrace(1));
    }
}

}  // namespace moonport::update_detail
