// moonport verify: every installed file of a data directory against the installed list's record
// (length and CRC-32), for support staff and CI; --repair resets what is wrong so that the next
// start fetches it again.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "app/Commands.h"
#include "updatestore/DirectoryLock.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"

namespace moonport::app {
namespace {

struct VerifyOptions {
    std::string data;
    bool repair = false;
};

// Returns 0 when every file matches, 2 when the directory is missing, and 1 for everything else:
// problems found, problems reset, a directory in use or an exception.
int Verify(const VerifyOptions& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // answered like one that is no directory.
    if (!fs::is_directory(options.data, ec)) {
        std::fprintf(stderr, "moonport verify: Failed to verify '%s': the data directory does not exist.\n",
                     options.data.c_str());
        return 2;
    }
    std::string dir = options.data;
    // An empty path was turned away by the directory test above, so back() has a character to
    // read. The file names below are appended directly and need the slash: "data" becomes "data/",
    // while "data/" stays.
    if (dir.back() != '/') {
        dir += '/';
    }
    // Declared outside the try block so that the lock stays held until the function returns,
    // through the check and the repair alike.
    store::DirectoryLock lock;
    std::vector<InstalledProblem> problems;
    std::size_t records = 0;
    try {
        // Nothing changes under a running program's feet, nor under this check.
        lock = store::DirectoryLock::TryAcquire(options.data);
        if (!lock.held()) {
            std::fprintf(stderr, "moonport verify: another moonport is using %s (pid %ld)\n",
                         options.data.c_str(), lock.heldBy());
            return 1;
        }
        // This load only supplies the count for the success message. Without a list the count
        // stays 0, and the check below runs either way.
        if (std::filesystem::exists(dir + std::string(Versions::Filename))) {
            try {
                records = Versions::LoadVer(dir + std::string(Versions::Filename)).size();
                // One record is left out of the count, so 5 records are printed as 4 files. The
                // test keeps an empty list at 0, as the unsigned subtraction would wrap round to a
                // huge number.
                records = records > 0 ? records - 1 : 0;
            } catch (const std::exception&) {
                // Reported by Verify.
            }
        }
        problems = InstalledCheck::Verify(dir);
        for (const auto& p : problems) {
            std::printf("%s: '%s': %s\n", options.data.c_str(), p.name.c_str(), p.what.c_str());
        }
        if (problems.empty()) {
            std::printf("moonport verify: %zu installed file%s of %s match the installed list\n", records,
                        records == 1 ? "" : "s", options.data.c_str());
            return 0;
        }
        // Both branches fall through to the final return of 1, so a script sees that something was
        // wrong even after a successful repair.
        if (options.repair) {
            InstalledCheck::Repair(dir, problems);
            std::printf("moonport verify: %zu problem%s reset; the next start fetches %s again\n",
                        problems.size(), problems.size() == 1 ? "" : "s",
                        problems.size() == 1 ? "it" : "them");
        } else {
            std::printf(
                "moonport verify: %zu problem%s (--repair resets %s, and the next start fetches %s again)\n",
                problems.size(), problems.size() == 1 ? "" : "s", problems.size() == 1 ? "it" : "them",
                problems.size() == 1 ? "it" : "them");
        }
    } catch (const std::exception& e) {
        // Failures of the lock, the check or the repair end here with the same status as a found
        // problem; only the text on stderr tells them apart.
        std::fprintf(stderr, "moonport verify: %s\n", e.what());
    }
    return 1;
}

}  // namespace

Verb AddVerifyVerb(CLI::App& root) {
    // The parser keeps references to these fields and fills them after this function has returned.
    // The copy of the pointer in the returned lambda keeps them alive until the verb runs.
    auto o = std::make_shared<VerifyOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "verify", "check every installed file of a data directory against the installed list",
        "Reads every file that the installed list (DATA/ver) names, as a loose file or as an entry of\n"
        "the virtual disk (DATA/res), and checks its length and CRC-32 against its record; a file whose\n"
        "record is the package's own is left to the package. Prints one line per problem. With\n"
        "--repair each problem is reset as the shell does when it finds one: the file goes, its record\n"
        "leaves the list, and the next start's update fetches it again.",
        "Exit status: 0 when every installed file matches its record; 1 when something was wrong (with\n"
        "--repair: it has been reset), or another moonport is using the directory; 2 for a usage error.");
    cmd->add_option("--data", o->data, "the data directory of a moonport run")->type_name("DIR")->required();
    cmd->add_flag("--repair", o->repair, "reset what is wrong, so that the next start fetches it again");
    return {cmd, [o] { return Verify(*o); }};
}

}  // namespace moonport::app
