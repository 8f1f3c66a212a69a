/*
 * Compares installed bytes with the records of the installed list and takes back what fails.
 * Record, Checked, MarkChecked and Drop work on one file at a time and share one process-wide
 * State: the list's records, reread when its file changes, and the names passed or dropped so far.
 * Verify reads the lists and the disk index afresh without touching that State, and its result
 * goes to Repair. Drop, Forget and Repair meet in ResetRecords, which rewrites the list and sets
 * "updateStep" to 0.
 */
#include "updatestore/InstalledCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "download/CRC32.h"
#include "download/HashUtility.h"
#include "engine/core/Log.h"
#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/VDisk.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

constexpr std::string_view kTag = store::defaults::kVersionsTag;

// What is known of the installed list in this run.
struct State {
    std::string listPath;
    std::int64_t listSize = -2;  // of the file the table was read from; -2: never read
    std::int64_t listTime = 0;
    std::unordered_map<std::string, VFile> records;
    std::unordered_set<std::string> checked;
    // Names stay here until Reinstate, Forget or Reset, so a second Drop of the same file does
    // nothing.
    std::unordered_set<std::string> dropped;
    std::vector<std::pair<std::string, std::string>> untold;
};

State& Get() {
    static State state;
    return state;
}

std::string ListPath(const std::string& updatePath) {
    return store::JoinPath(updatePath, Versions::Filename);
}

// Reads the list again when its file is not the one the table came from.
void Refresh(const std::string& updatePath) {
    State& state = Get();
    const std::string path = ListPath(updatePath);
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    const std::int64_t size = exists ? static_cast<std::int64_t>(info.st_size) : -1;
    // Nanoseconds, so that two lists of equal size written within one second can still be told
    // apart: 5 s and 7 ns give 5000000007.
    const std::int64_t time =
        exists ? static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
    // A missing list has size -1, not the initial -2, so the first call goes on and later ones
    // return here until a file appears.
    if (path == state.listPath && size == state.listSize && time == state.listTime) {
        return;
    }
    // Noted before the read, so a list that cannot be parsed is tried and logged once, not on each
    // Record call, until its file changes.
    state.listPath = path;
    state.listSize = size;
    state.listTime = time;
    state.records.clear();
    if (!exists) {
        return;
    }
    try {
        VersionList list = Versions::ReadVersionList(store::ReadWholeFile(path), path);
        // Record 0 is skipped, as in Verify, and ResetRecords keeps it whatever its name. Of two
        // records with one name, the later wins.
        for (std::size_t i = 1; i < list.files.size(); ++i) {
            std::string name = list.files[i].name;
            state.records[std::move(name)] = std::move(list.files[i]);
        }
    } catch (const std::exception& e) {
        // Nothing is checked against a list that cannot be read; the update reads it as empty.
        engine::Log::Warning(e.what());
    }
}

std::string Hex(std::uint32_t value) {
    // Eight digits and the closing NUL. Leading zeros stay, 0x1a2b becoming "00001a2b", because
    // CrcOf takes only texts of eight digits.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The CRC-32 text of `length` bytes at `offset` of an open file; raises when they are not there.
std::string CrcOfRange(store::File& file, std::int64_t offset, std::int64_t length) {
    res::CRC32 crc;
    // Between 1 byte and 128 KiB. A range of 300000 bytes is read as 131072, 131072 and 37856; a
    // range of 0 skips the loop and gives the CRC of no bytes.
    engine::Bytes buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(length, 1), 128 << 10)));
    std::int64_t done = 0;
    while (done < length) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(length - done, static_cast<std::int64_t>(buffer.size())));
        file.ReadExactAt(buffer.data(), n, offset + done, "the installed bytes");
        crc.HashCore(buffer, 0, n);
        done += static_cast<std::int64_t>(n);
    }
    const engine::Bytes digest = crc.HashFinal();
    std::uint32_t value = 0;
    for (std::uint8_t b : digest) {
        value = (value << 8) | b;
    }
    return Hex(value);
}

// Removes the named records from the installed list and sends the update back to comparing
// the lists at its next check.
void ResetRecords(const std::string& updatePath, const std::unordered_set<std::string>& names) {
    const std::string path = ListPath(updatePath);
    // With no names the list is left alone, yet the version file below is still reset. An
    // unreadable list throws here, before anything is changed.
    if (!names.empty() && store::FileExists(path)) {
        VersionList list = Versions::ReadVersionList(store::ReadWholeFile(path), path);
        VersionList kept;
        kept.version = list.version;
        for (std::size_t i = 0; i < list.files.size(); ++i) {
            if (i == 0 || names.count(list.files[i].name) == 0) {
                kept.files.push_back(std::move(list.files[i]));
            }
        }
        if (kept.files.size() != list.files.size()) {
            Versions::WriteVersionList(path, kept);
        }
    }
    const std::string version = store::JoinPath(updatePath, Versions::VersionFile);
    if (store::FileExists(version)) {
        VersionInfo info = Versions::GetVersionInfo(version, true);
        if (info.Get("updateStep") != 0) {
            info["updateStep"] = 0;
            Versions::UpdateVersionInfo(info, updatePath);
        }
    }
}

}  // namespace

std::optional<VFile> InstalledCheck::Record(const std::string& updatePath, const std::string& name) {
    if (updatePath.empty()) {
        return std::nullopt;
    }
    Refresh(updatePath);
    const State& state = Get();
    auto it = state.records.find(name);
    if (it == state.records.end()) {
        return std::nullopt;
    }
    if (it->second.updateType == UpdateType::laterUpdate && Versions::HasMarker(updatePath, name)) {
        return std::nullopt;
    }
    return it->second;
}

bool InstalledCheck::Checked(const std::string& name) {
    return Get().checked.count(name) != 0;
}

void InstalledCheck::MarkChecked(const std::string& name) {
    // The mark belongs to the name alone and outlives a reread of the list; Drop, Reinstate,
    // Forget or Reset take it away.
    Get().checked.insert(name);
}

std::uint32_t InstalledCheck::CrcOf(std::string_view hash) {
    std::uint32_t value = 0;
    const char* begin = hash.data();
    const char* end = begin + hash.size();
    auto [ptr, ec] = std::from_chars(begin, end, value, 16);
    // "0000001f" gives 31; "1f" is too short and "0x123456" stops at the x, so both give 0. A true
    // CRC of 0 looks the same and skips the check as well.
    return ec == std::errc() && ptr == end && hash.size() == 8 ? value : 0;
}

std::string InstalledCheck::Compare(const std::string& path, std::int64_t offset, std::int64_t length,
                                    const VFile& record) {
    // A wrong length is settled without opening the file: 90 against 100 gives "90 bytes where the
    // list has 100".
    if (length != record.len) {
        return std::to_string(length) + " bytes where the list has " + std::to_string(record.len);
    }
    try {
        store::File file = store::File::OpenRead(path);
        const std::string crc = CrcOfRange(file, offset, length);
        if (!res::HashUtility::VerifyCrc32Hash(crc, record.hash)) {
            return "its CRC-32 is " + crc + " where the list has " + record.hash;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void InstalledCheck::Drop(const std::string& updatePath, const std::string& name, const std::string& reason) {
    State& state = Get();
    if (!state.dropped.insert(name).second) {
        return;
    }
    state.checked.erase(name);
    engine::Log::Error(store::FailureText(kTag, "load the installed file", name,
                                          reason + "; it is dropped and fetched again by the next check"));
    // A name that leads outside the update directory must not delete anything there; its record is
    // still removed below.
    if (auto why = store::UnsafeNameReason(name); why.empty()) {
        store::RemoveQuietly(store::JoinPath(updatePath, name));
    }
    try {
        ResetRecords(updatePath, {name});
    } catch (const std::exception& e) {
        // The file is not read again in this run; the next start finds it again.
        engine::Log::Error(e.what());
    }
    // Queued before the hook runs, so that its handler can already call TakeDropped.
    state.untold.emplace_back(name, reason);
    if (dropped) {
        dropped();
    }
}

bool InstalledCheck::Dropped(const std::string& name) {
    return Get().dropped.count(name) != 0;
}

void InstalledCheck::Reinstate(const std::string& name) {
    // With both marks gone the new bytes are checked at their next load, and Drop can act on them
    // again. Entries in untold stay.
    Get().dropped.erase(name);
    Get().checked.erase(name);
}

void InstalledCheck::Forget(const std::string& updatePath, const std::string& name) {
    // Goes first: when it throws, the marks of the name are left as they were.
    ResetRecords(updatePath, {name});
    Reinstate(name);
}

std::vector<std::pair<std::string, std::string>> InstalledCheck::TakeDropped() {
    std::vector<std::pair<std::string, std::string>> out;
    out.swap(Get().untold);
    return out;
}

std::vector<InstalledProblem> InstalledCheck::Verify(const std::string& updatePath) {
    std::vector<InstalledProblem> problems;
    const std::string listPath = ListPath(updatePath);
    if (!store::FileExists(listPath)) {
        return problems;
    }
    VersionList list;
    try {
        list = Versions::ReadVersionList(store::ReadWholeFile(listPath), listPath);
    } catch (const std::exception& e) {
        problems.push_back({InstalledProblem::Kind::List, std::string(Versions::Filename), e.what()});
        return problems;
    }
    VDisk disk;
    bool hasDisk = false;
    const std::string diskPath = store::JoinPath(updatePath, Versions::Dataname);
    try {
        // After a failure here hasDisk stays false and the loop below still runs, so files held
        // only by the disk may be reported as missing too.
        hasDisk = disk.Load(diskPath);
    } catch (const std::exception& e) {
        problems.push_back({InstalledProblem::Kind::Disk, std::string(Versions::Dataname), e.what()});
    }
    std::unordered_map<std::string, VFile> packaged;
    const std::string basePath = listPath + ".base";
    if (store::FileExists(basePath)) {
        try {
            for (VFile& f : Versions::ReadVersionList(store::ReadWholeFile(basePath), basePath).files) {
                std::string name = f.name;
                packaged[std::move(name)] = std::move(f);
            }
        } catch (const std::exception&) {
            // Then no record counts as the package's.
        }
    }
    for (std::size_t i = 1; i < list.files.size(); ++i) {
        const VFile& r = list.files[i];
        if (r.updateType == UpdateType::laterUpdate && Versions::HasMarker(updatePath, r.name)) {
            continue;  // pending: fetched by a later start
        }
        if (!store::IsSafeName(r.name)) {
            problems.push_back({InstalledProblem::Kind::File, r.name, store::UnsafeNameReason(r.name)});
            continue;
        }
        std::string what;
        // The first place that has the file decides: loose, then disk, then package. A damaged
        // loose file is reported even when the disk holds a good copy.
        const std::string loose = store::JoinPath(updatePath, r.name);
        if (const std::int64_t size = store::FileSize(loose); size >= 0) {
            what = Compare(loose, 0, size, r);
        } else if (auto entry = hasDisk ? disk.GetFile(r.name) : std::nullopt) {
            what = Compare(diskPath, entry->offset, entry->len, r);
            // The index carries its own hash, which must agree with the list even when the bytes
            // do.
            if (what.empty() && !res::HashUtility::VerifyCrc32Hash(entry->hash, r.hash)) {
                what = "the disk's index has " + entry->hash + " for it where the list has " + r.hash;
            }
        } else if (auto it = packaged.find(r.name);
                   it != packaged.end() && r.updateType == UpdateType::builtIn && it->second.len == r.len &&
                   res::HashUtility::VerifyCrc32Hash(it->second.hash, r.hash)) {
            continue;  // the package's file
        } else {
            what = "it is not in the data directory";
        }
        if (!what.empty()) {
            problems.push_back({InstalledProblem::Kind::File, r.name, what});
        }
    }
    return problems;
}

void InstalledCheck::Repair(const std::string& updatePath, const std::vector<InstalledProblem>& problems) {
    std::unordered_set<std::string> names;
    for (const auto& p : problems) {
        switch (p.kind) {
            case InstalledProblem::Kind::File:
                // A file with an unsafe name is not deleted, but its record still goes through
                // names.
                if (store::IsSafeName(p.name)) {
                    store::RemoveQuietly(store::JoinPath(updatePath, p.name));
                }
                names.insert(p.name);
                break;
            case InstalledProblem::Kind::List:
                store::RemoveQuietly(ListPath(updatePath));
                break;
            case InstalledProblem::Kind::Disk:
                store::RemoveQuietly(store::JoinPath(updatePath, Versions::Dataname));
                store::RemoveQuietly(store::JoinPath(updatePath, Versions::VersionFile));
                store::RemoveQuietly(ListPath(updatePath));
                break;
        }
    }
    // Runs after the loop, so that an unreadable list is gone before it would throw here, and one
    // rewrite covers the collected names. With the list removed, only "updateStep" is left to
    // reset.
    ResetRecords(updatePath, names);
}

void InstalledCheck::Reset() {
    // listSize is -2 again, so the next Record reads the list. The dropped hook is not part of
    // State and stays connected.
    Get() = State{};
}

}  // namespace moonport
