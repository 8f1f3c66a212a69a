#include "engine/io/FileWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

namespace engine {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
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
    Watch(".", nullptr);
}

FileWatcher::~FileWatcher() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void FileWatcher::Watch(const fs::path& dir, std::vector<std::string>* filesFound) {
    const fs::path full = root_ / dir;
    const int wd = inotify_add_watch(fd_, full.c_str(), kDirEvents);
    if (wd < 0) {
        throw std::runtime_error("Failed to watch '" + full.string() + "': " + std::strerror(errno) + ".");
    }
    dirs_[wd] = dir.lexically_normal();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(full, ec)) {
        const fs::path child = (dir / entry.path().filename()).lexically_normal();
        if (entry.is_directory(ec)) {
            Watch(child, filesFound);
        } else if (filesFound != nullptr) {
            filesFound->push_back(Relative(child));
        }
    }
}

std::vector<std::string> FileWatcher::Poll() {
    std::set<std::string> changed;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EAGAIN: nothing more for now
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            auto dir = dirs_.find(event->wd);
            if (dir == dirs_.end()) {
                continue;
            }
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) {
                if ((event->mask & IN_IGNORED) != 0) {
                    dirs_.erase(dir);
                }
                continue;
            }
            if (event->len == 0) {
                continue;
            }
            const fs::path child = (dir->second / event->name).lexically_normal();
            if ((event->mask & IN_ISDIR) != 0) {
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                    std::vector<std::string> found;
                    try {
                        Watch(child, &found);
                    } catch (const std::exception&) {
                        // Removed again before it could be watched.
                    }
                    changed.insert(found.begin(), found.end());
                }
                continue;
            }
            // A file made empty and written later is seen by its close; one made by a move is seen now.
            if ((event->mask & IN_CREATE) != 0) {
                continue;
            }
            changed.insert(Relative(child));
        }
    }
    return {changed.begin(), changed.end()};
}

}  // namespace engine
