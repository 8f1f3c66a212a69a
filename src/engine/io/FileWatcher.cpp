/*
 * Turns inotify events on a folder tree into a list of changed file paths. One non-blocking
 * descriptor carries the events, and dirs_ maps each watch descriptor to its folder, because an
 * event names only the descriptor and the entry inside that folder. Watch fills the map
 * recursively, first from the constructor and later from Poll when a folder appears. Poll drains
 * the descriptor, folds the events into one state per path and returns the paths whose state
 * amounts to a change.
 */
#include "engine/io/FileWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace engine {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
// IN_ONLYDIR makes the add fail if the path is no longer a folder by then.
constexpr std::uint32_t kDirEvents = kFileEvents | IN_DELETE_SELF | IN_ONLYDIR;

std::string Relative(const fs::path& path) {
    std::string text = path.generic_string();
    return text == "." ? std::string() : text;
}

}  // namespace

FileWatcher::FileWatcher(fs::path root) : root_(std::move(root)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("Failed to watch '" + root_.string() + "': " + std::strerror(errno) + ".");
    }
    std::error_code ec;
    if (!fs::is_directory(root_, ec)) {
        close(fd_);
        throw std::runtime_error("Failed to watch '" + root_.string() + "': it is not a folder.");
    }
    // No list is passed, so files that already exist are not reported as changes.
    Watch(".", nullptr);
}

FileWatcher::~FileWatcher() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void FileWatcher::Watch(const fs::path& dir, std::vector<std::string>* filesFound) {
    const fs::path full = root_ / dir;
    // The watch is added before the folder is listed: a file made in between shows up in the
    // listing, as an event or in both, and Poll's map merges the doubles. Listing first would
    // leave a gap.
    const int wd = inotify_add_watch(fd_, full.c_str(), kDirEvents);
    if (wd < 0) {
        throw std::runtime_error("Failed to watch '" + full.string() + "': " + std::strerror(errno) + ".");
    }
    dirs_[wd] = dir.lexically_normal();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(full, ec)) {
        const fs::path child = (dir / entry.path().filename()).lexically_normal();
        if (entry.is_directory(ec)) {
            if (!entry.path().filename().string().starts_with('.')) {
                Watch(child, filesFound);
            }
        } else if (filesFound != nullptr) {
            filesFound->push_back(Relative(child));
        }
    }
}

std::vector<std::string> FileWatcher::Poll() {
    // Per path, what this poll saw of it: a file that came and went within it (an editor's or a
    // tool's temporary file) is no change.
    struct Seen {
        bool changed = false;   // written or moved in, or removed
        bool appeared = false;  // made within this poll
        bool gone = false;      // the last event removed it
    };
    std::map<std::string, Seen> seen;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EAGAIN: nothing more for now
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len includes the padding after the name, so the next event starts aligned: a 16-byte
            // header with len 16 moves on by 32 bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            auto dir = dirs_.find(event->wd);
            if (dir == dirs_.end()) {
                continue;
            }
            if ((event->mask & IN_IGNORED) != 0) {
                // The kernel has dropped this watch, so its entry goes too.
                dirs_.erase(dir);
                continue;
            }
            if ((event->mask & IN_DELETE_SELF) != 0 || event->len == 0) {
                continue;
            }
            const fs::path child = (dir->second / event->name).lexically_normal();
            if ((event->mask & IN_ISDIR) != 0) {
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->name[0] != '.') {
                    std::vector<std::string> found;
                    try {
                        Watch(child, &found);
                    } catch (const std::exception&) {
                        // Removed again before it could be watched.
                    }
                    // Files already inside a new folder may have raised no event, so the listing
                    // counts them as changed.
                    for (const std::string& file : found) {
                        seen[file].changed = true;
                    }
                }
                continue;
            }
            Seen& file = seen[Relative(child)];
            if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                file.gone = true;
                file.changed = true;
            } else {
                // A new file counts once it is written and closed (or moved in whole).
                file.appeared = file.appeared || (event->mask & IN_CREATE) != 0;
                file.changed = file.changed || (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
                file.gone = false;
            }
        }
    }
    std::vector<std::string> changed;
    for (const auto& [path, file] : seen) {
        // Created, closed and deleted sets both appeared and gone, so the path is left out.
        // Deleted, then created and closed, clears gone again, so it is listed.
        if (file.changed && !(file.gone && file.appeared)) {
            changed.push_back(path);
        }
    }
    return changed;
}

}  // namespace engine
