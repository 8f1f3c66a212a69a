// The installed files of an update directory checked against the installed list ("ver"): one
// file at its first load in a run (its length before, its CRC-32 while its bytes are read), or
// every record at once (`moonport verify`). A file that fails is dropped: its loose copy goes,
// its record leaves the installed list and "updateStep" goes back to 0, so the next check
// compares the lists and fetches it again; nothing of it is read again in this run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/Hook.h"
#include "updatestore/VFile.h"

namespace moonport {

// One thing `Verify` found wrong.
struct InstalledProblem {
    enum class Kind {
        File,  // an installed file: `name` is its record's
        List,  // the installed list cannot be read
        Disk,  // the virtual disk's index cannot be read
    };
    Kind kind = Kind::File;
    std::string name;
    std::string what;
};

class InstalledCheck {
  public:
    InstalledCheck() = delete;

    // The installed list's record of `name` in the update directory `updatePath`. Nothing for a
    // name the list does not hold, for a deferred file still pending (its record is the one to
    // fetch, not the bytes that are there), and when there is no readable list. The list is read
    // again whenever its file changed.
    static std::optional<VFile> Record(const std::string& updatePath, const std::string& name);

    // Whether the bytes of `name` passed their check in this run; noting that they did.
    static bool Checked(const std::string& name);
    static void MarkChecked(const std::string& name);

    // A CRC-32 text (a record's hash) as a number, or 0 when it is not one (0 skips a check).
    static std::uint32_t CrcOf(std::string_view hash);
    // `length` bytes at `offset` of the file `path` against the record: empty when they are
    // the record's bytes, else what is wrong ("N bytes where the list has M", "its CRC-32 is
    // X where the list has Y", a read error).
    static std::string Compare(const std::string& path, std::int64_t offset, std::int64_t length,
                               const VFile& record);

    // Drops the damaged installed file `name` (see the top of this file) and tells `dropped`.
    // The reason is logged as an error.
    static void Drop(const std::string& updatePath, const std::string& name, const std::string& reason);
    static bool Dropped(const std::string& name);
    // `name` has been installed anew (downloaded and merged): it is read, and checked, again.
    static void Reinstate(const std::string& name);
    // The update directory's `name` was replaced by the package's copy, which the installed list
    // does not describe (the start-up copies a newer package's main manifest before the update
    // adopts that package's list): its record leaves the installed list, without a word.
    static void Forget(const std::string& updatePath, const std::string& name);
    // The files dropped in this run that nobody has taken yet (name, reason), in order.
    static std::vector<std::pair<std::string, std::string>> TakeDropped();
    // Called after each drop; the update tells the player.
    static inline engine::Hook<void()> dropped{"InstalledCheck.dropped"};

    // Every record of the installed list from 1 on against its bytes in the update directory
    // (a loose file, else the disk's entry); a record whose bytes are the package's (the same
    // record in "ver.base", delivered with the package) is left to the package. Reads every
    // installed byte once.
    static std::vector<InstalledProblem> Verify(const std::string& updatePath);
    // Resets what Verify found, as a drop would: the next check fetches the files again. A
    // list that cannot be read goes (the update then fetches every file); a disk whose index
    // cannot be read goes with the version file and the list (it is copied again from the
    // package and the update repairs it).
    static void Repair(const std::string& updatePath, const std::vector<InstalledProblem>& problems);

    // Back to a fresh process (tests).
    static void Reset();
};

}  // namespace moonport
