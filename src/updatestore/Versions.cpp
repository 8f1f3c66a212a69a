#include "updatestore/Versions.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "download/HashUtility.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "updatestore/BinaryStream.h"
#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/Hooks.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Text.h"

namespace moonport {
namespace {

using store::FailureText;

constexpr std::string_view kTag = store::defaults::kVersionsTag;
// A stored record takes at least this many bytes (see VFile::Serialize).
constexpr std::size_t kMinRecordBytes = 2 + 8 + 1 + 4;

std::size_t MaxNameBytes() {
    long long n =
        engine::BuildSettings::GetInt(store::defaults::kMaxNameBytesSetting, store::defaults::kMaxNameBytes);
    return static_cast<std::size_t>(std::max<long long>(n, 1));
}

std::int64_t MaxFileLength() {
    long long n = engine::BuildSettings::GetInt(store::defaults::kMaxFileLengthSetting,
                                                store::defaults::kMaxFileLength);
    return static_cast<std::int64_t>(std::max<long long>(n, 0));
}

void CreateDirectories(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        throw StoreIoError(FailureText(kTag, "create directory", dir, ec.message()));
    }
}

}  // namespace

VerifyBy Versions::verifyBy = VerifyBy::Hash;
VDisk Versions::disk_;
std::unordered_map<std::string, VFile> Versions::updateData_;
std::unordered_map<std::string, VFile> Versions::baseData_;
std::unordered_map<std::string, bool> Versions::inBasePathList;
std::unordered_map<std::string, bool> Versions::laterUpdateStateList;
std::unordered_map<std::string, bool> Versions::laterSelectUpdateStateList;
std::unordered_map<std::string, std::int32_t> Versions::updateTypeList;
std::unordered_map<std::string, VFile> Versions::laterUpdateFileList;
std::unordered_map<std::string, std::string> Versions::gameFile;
std::unordered_map<std::string, std::int64_t> Versions::gameSet;
std::unordered_map<std::string, std::int64_t> Versions::gameMap;
engine::Bytes Versions::buffer(store::defaults::kPackReadChunk);

std::string Versions::DllFilename() {
    return engine::BuildSettings::Get(store::defaults::kDllFilenameSetting, store::defaults::kDllFilename);
}

void Versions::Reset() {
    verifyBy = VerifyBy::Hash;
    disk_ = VDisk();
    updateData_.clear();
    baseData_.clear();
    inBasePathList.clear();
    laterUpdateStateList.clear();
    laterSelectUpdateStateList.clear();
    updateTypeList.clear();
    laterUpdateFileList.clear();
    gameFile.clear();
    gameSet.clear();
    gameMap.clear();
    buffer.assign(store::defaults::kPackReadChunk, 0);
    InstalledCheck::Reset();
}

// ---- Version information -------------------------------------------------------------------

VersionInfo Versions::GetVersionInfo(const std::string& rootPath, bool isName) {
    const std::string path = isName ? rootPath : store::JoinPath(rootPath, VersionFile);
    VersionInfo info;
    if (!store::FileExists(path)) {
        return info;
    }
    std::string text;
    try {
        text = engine::ToText(store::ReadWholeFile(path));
    } catch (const StoreIoError&) {
        engine::Log::Error("版本数据解析失败:" + path);
        engine::Log::English(engine::LogLevel::Error,
                             "Failed to read the version data '" + path + "': the file cannot be read.");
        return info;
    }
    for (std::string_view line : store::SplitLines(text)) {
        auto pieces = store::SplitAll(line, '=');
        if (pieces.size() < 2) {
            engine::Log::Error("版本数据解析失败:" + path);
            engine::Log::English(engine::LogLevel::Error,
                                 "Failed to read the version data '" + path + "': a line is not key=value.");
            return info;
        }
        if (pieces[1].empty()) {
            break;  // "key=" ends the file
        }
        auto value = store::ParseInt32(pieces[1]);
        if (!value) {
            engine::Log::Error("版本数据解析失败:" + path);
            engine::Log::English(engine::LogLevel::Error, "Failed to read the version data '" + path +
                                                              "': a value is not a whole number.");
            return info;
        }
        info.Set(pieces[0], *value);
    }
    return info;
}

VersionInfo Versions::ReadServerVersionInfo(const std::string& path) {
    auto fail = [&](const std::string& reason) {
        throw StoreFormatError(FailureText(kTag, "read version information", path, reason));
    };
    const std::string text = engine::ToText(store::ReadWholeFile(path));
    VersionInfo info;
    int lineNo = 0;
    for (std::string_view line : store::SplitLines(text)) {
        ++lineNo;
        if (line.empty()) {
            continue;
        }
        auto pieces = store::SplitAll(line, '=');
        auto value = pieces.size() == 2 ? store::ParseInt32(pieces[1]) : std::nullopt;
        if (!value || pieces[0].empty()) {
            fail("line " + std::to_string(lineNo) + " is not key=value with a decimal value");
        }
        info.Set(pieces[0], *value);
    }
    if (!info.Contains("res")) {
        fail(text.empty() ? "the file is empty" : "it has no \"res\" version");
    }
    return info;
}

void Versions::UpdateVersionInfo(const VersionInfo& verInfo, const std::string& rootPath) {
    std::string text;
    for (const auto& [key, value] : verInfo) {
        text.append(key).append("=").append(std::to_string(value)).append("\n");
    }
    store::WriteFileAtomically(store::JoinPath(rootPath, VersionFile), engine::AsBytes(text));
}

// ---- Version lists ---------------------------------------------------------------------------

VersionList Versions::ReadVersionList(engine::ByteView bytes, const std::string& source) {
    VersionList list;
    try {
        BinaryReader reader(bytes);
        reader.SetMaxStringBytes(MaxNameBytes());
        list.version = reader.ReadInt32("the version");
        std::int32_t count = reader.ReadInt32("the record count");
        if (count < 0) {
            throw StoreFormatError("the record count is negative (" + std::to_string(count) + ")");
        }
        if (static_cast<std::size_t>(count) > reader.available() / kMinRecordBytes) {
            throw StoreFormatError("the list claims " + std::to_string(count) + " records but holds only " +
                                   std::to_string(bytes.size()) + " bytes");
        }
        list.files.reserve(static_cast<std::size_t>(count));
        const std::int64_t maxLen = MaxFileLength();
        std::int64_t total = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            VFile file;
            try {
                file.Deserialize(reader, maxLen);
            } catch (const StoreFormatError& error) {
                throw StoreFormatError("record " + std::to_string(i) + ": " + error.what());
            }
            if (__builtin_add_overflow(total, file.len, &total) || total > store::defaults::kMaxListTotal) {
                throw StoreFormatError("the lengths of its records add up past the limit");
            }
            list.files.push_back(std::move(file));
        }
        if (reader.available() != 0) {
            throw StoreFormatError(std::to_string(reader.available()) + " bytes follow the last record");
        }
    } catch (const StoreFormatError& error) {
        throw StoreFormatError(FailureText(kTag, "read version list", source, error.what()));
    }
    return list;
}

engine::Bytes Versions::VersionListBytes(const VersionList& list) {
    if (list.files.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a version list holds at most 2^31 - 1 records");
    }
    engine::Bytes out;
    BinaryWriter writer(out);
    writer.WriteInt32(list.version);
    writer.WriteInt32(static_cast<std::int32_t>(list.files.size()));
    for (const auto& f : list.files) {
        f.Serialize(writer);
    }
    return out;
}

void Versions::WriteVersionList(const std::string& filename, const VersionList& list) {
    for (const auto& f : list.files) {
        if (auto reason = store::UnsafeNameReason(f.name); !reason.empty()) {
            throw StoreFormatError(FailureText(kTag, "write version list", filename, reason + " (refused)"));
        }
    }
    store::WriteFileAtomically(filename, VersionListBytes(list));
}

std::vector<VFile> Versions::LoadVer(const std::string& filename) {
    return ReadVersionList(store::ReadWholeFile(filename), filename).files;
}

std::vector<VFile> Versions::LoadVersions(const std::string& filename, bool update) {
    auto& table = update ? updateData_ : baseData_;
    table.clear();
    std::vector<VFile> files = LoadVer(filename);
    table.reserve(files.size());
    const std::string dir = store::DirectoryOf(filename);
    std::unordered_set<std::string_view> made;
    std::string_view previous;  // lists name the files of one folder together
    for (const auto& f : files) {
        if (auto [it, added] = table.try_emplace(f.name, f); !added) {
            it->second = f;  // a name listed twice: the last record holds
        }
        const std::string_view name = f.name;
        const std::size_t at = name.find_last_of("/\\");
        if (at == std::string_view::npos) {
            continue;
        }
        // The folder as DirectoryOf gives it; a view into the record, which `files` keeps.
        const std::string_view sub = name.substr(0, at == 0 ? 1 : at);
        if (sub != previous && made.insert(sub).second) {
            CreateDirectories(store::JoinPath(dir, std::string(sub)));
        }
        previous = sub;
    }
    return files;
}

std::int32_t Versions::LoadVersion(const std::string& filename) {
    if (!store::FileExists(filename)) {
        return -1;
    }
    try {
        store::File in = store::File::OpenRead(filename);
        std::uint8_t raw[4];
        in.ReadExactAt(raw, sizeof raw, 0, "the version field");
        BinaryReader reader(engine::ByteView(raw, sizeof raw));
        return reader.ReadInt32("the version");
    } catch (const std::exception& error) {
        engine::Log::Error(error.what());
        return -1;
    }
}

// ---- First-start index and packs -----------------------------------------------------------

void Versions::InitGameRes(const std::string& path) {
    const std::string file = store::JoinPath(path, res::HashUtility::GetHashName(IndexFile));
    if (!store::FileExists(file)) {
        return;
    }
    try {
        engine::Bytes plain = res::HashUtility::AESDecrypt(store::ReadWholeFile(file));
        std::string text = engine::ToText(plain);
        int lineNo = 0;
        // Each "\r" and each "\n" ends a line, so "\r\n" leaves an empty line that is skipped.
        for (std::string_view line : store::SplitAll(text, '\n')) {
            for (std::string_view part : store::SplitAll(line, '\r')) {
                ++lineNo;
                auto fields = store::SplitAll(part, ' ');
                if (fields.size() < 4) {
                    continue;
                }
                std::string name(fields[0]);
                std::string pack(fields[1]);
                std::string reason = store::UnsafeNameReason(name);
                if (reason.empty()) {
                    reason = store::UnsafeNameReason(pack);
                }
                if (!reason.empty()) {
                    engine::Log::Error(
                        FailureText(kTag, "read first-start index", file,
                                    "line " + std::to_string(lineNo) + ": " + reason + " (refused)"));
                    continue;
                }
                auto offset = store::ParseInt64(fields[2]);
                auto length = store::ParseInt64(fields[3]);
                if (!offset || !length) {
                    throw StoreFormatError("line " + std::to_string(lineNo) +
                                           " has a byte range that is not a number");
                }
                if (*offset < 0 || *length < 0) {
                    engine::Log::Error(
                        FailureText(kTag, "read first-start index", file,
                                    "line " + std::to_string(lineNo) + " has a negative byte range"));
                    continue;
                }
                gameFile[name] = std::move(pack);
                gameSet[name] = *offset;
                gameMap[name] = *length;
            }
        }
    } catch (const std::exception& error) {
        engine::Log::Error(std::string("read index error\n") + error.what());
    }
    engine::Log::Info(std::string(kTag) + " First-start index holds " + std::to_string(gameMap.size()) +
                      " bundles.");
}

engine::Bytes Versions::ReadFromFile(const std::string& name) {
    auto file = gameFile.find(name);
    auto set = gameSet.find(name);
    auto map = gameMap.find(name);
    if (file == gameFile.end() || set == gameSet.end() || map == gameMap.end()) {
        throw std::runtime_error(
            FailureText(kTag, "read first-start bundle", name, "the index does not list it"));
    }
    const std::string path = StoreHooks::Get().basePath() + file->second;
    store::File in = store::File::OpenRead(path);
    const std::int64_t offset = set->second;
    const std::int64_t length = map->second;
    if (std::int64_t size = in.Size(); offset > size || length > size - offset) {
        throw StoreIoError(FailureText(kTag, "read first-start bundle", name,
                                       "'" + path + "' holds " + std::to_string(size) +
                                           " bytes, the range ends at " + std::to_string(offset) + " + " +
                                           std::to_string(length)));
    }
    if (buffer.size() != store::defaults::kPackReadChunk) {
        buffer.assign(store::defaults::kPackReadChunk, 0);
    }
    engine::Bytes data;
    data.reserve(static_cast<std::size_t>(length));
    std::int64_t copied = 0;
    while (copied < length) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(length - copied, static_cast<std::int64_t>(buffer.size())));
        std::size_t got = in.ReadAt(buffer.data(), n, offset + copied);
        if (got != n) {
            throw StoreIoError(FailureText(
                kTag, "read first-start bundle", name,
                "'" + path + "' ends " + std::to_string(length - copied - static_cast<std::int64_t>(got)) +
                    " bytes before the end of its range"));
        }
        data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        copied += static_cast<std::int64_t>(n);
    }
    try {
        return res::HashUtility::AESDecrypt(data);
    } catch (const std::exception& error) {
        throw std::runtime_error(FailureText(kTag, "decrypt first-start bundle", name, error.what()));
    }
}

void Versions::WriteGameResIndex(const std::string& path, const std::vector<GameResEntry>& entries) {
    std::string text;
    for (const auto& e : entries) {
        for (const std::string* field : {&e.name, &e.pack}) {
            if (auto reason = store::UnsafeNameReason(*field); !reason.empty()) {
                throw StoreFormatError(
                    FailureText(kTag, "write first-start index", path, reason + " (refused)"));
            }
            if (field->find_first_of(" \r\n") != std::string::npos) {
                throw StoreFormatError(
                    FailureText(kTag, "write first-start index", path,
                                "the name '" + *field + "' holds a space or a line break"));
            }
        }
        text.append(e.name).append(" ").append(e.pack).append(" ");
        text.append(std::to_string(e.offset)).append(" ").append(std::to_string(e.length)).append("\n");
    }
    const std::string file = store::JoinPath(path, res::HashUtility::GetHashName(IndexFile));
    store::WriteFileAtomically(file, res::HashUtility::AESEncrypt(engine::AsBytes(text)));
}

GameResEntry Versions::AppendToPack(engine::Bytes& pack, std::string name, std::string packName,
                                    engine::ByteView bundle) {
    engine::Bytes sealed = res::HashUtility::AESEncrypt(bundle);
    GameResEntry entry{std::move(name), std::move(packName), static_cast<std::int64_t>(pack.size()),
                       static_cast<std::int64_t>(sealed.size())};
    pack.insert(pack.end(), sealed.begin(), sealed.end());
    return entry;
}

// ---- Dialog and quitting ---------------------------------------------------------------------

engine::Routine Versions::ShowMessage(std::string title, std::string message, std::string okTxt,
                                      std::string noTxt, std::function<void()> okCallback,
                                      std::function<void()> noCallback) {
    struct Answer {
        bool closed = false;
        bool isOk = false;
        bool isDone() const { return closed; }
    };
    auto answer = std::make_shared<Answer>();
    StoreHooks::Get().showMessage(
        MessageTexts{std::move(title), std::move(message), std::move(okTxt), std::move(noTxt)},
        [answer](bool isOk) {
            answer->closed = true;
            answer->isOk = isOk;
        });
    co_await answer;
    if (answer->isOk) {
        if (okCallback) {
            okCallback();
        }
    } else if (noCallback) {
        noCallback();
    }
}

void Versions::Quit() {
    StoreHooks::Get().quit();
}

// ---- Marker files ----------------------------------------------------------------------------

std::string Versions::MarkerPath(const std::string& updatePath, const std::string& name) {
    if (auto reason = store::UnsafeNameReason(name); !reason.empty()) {
        throw StoreFormatError(FailureText(kTag, "mark deferred download", name, reason + " (refused)"));
    }
    return store::JoinPath(updatePath, name) + ".pending";
}

bool Versions::HasMarker(const std::string& updatePath, const std::string& name) {
    return store::FileExists(MarkerPath(updatePath, name)) ||
           store::FileExists(store::JoinPath(updatePath, name) + ".tmp");
}

void Versions::ClearLaterUpdateMarker(const std::string& updatePath, const std::string& name) {
    store::RemoveQuietly(MarkerPath(updatePath, name));
}

void Versions::MarkLaterUpdate(const std::string& updatePath, const VFile& record) {
    std::string marker = MarkerPath(updatePath, record.name);
    if (!store::FileExists(marker)) {
        std::string dir = store::DirectoryOf(marker);
        if (!dir.empty()) {
            CreateDirectories(dir);
        }
        store::File::Create(marker).Close();
    }
    laterUpdateFileList[record.name] = record;
    laterUpdateStateList[record.name] = false;
}

}  // namespace moonport
