// Notices changed files under a folder (and its sub-folders, also ones made later, but not hidden
// ones such as .git, whose names start with '.') through Linux's inotify: a file written and
// closed, moved in or removed counts as changed (one that came and went within a poll does not).
// Poll never waits; it answers what changed since the last call, so a change made before a frame
// is seen by that frame's poll.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace engine {

class FileWatcher {
  public:
    // Throws std::runtime_error when the folder cannot be watched.
    explicit FileWatcher(std::filesystem::path root);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // The files changed since the last call, relative to the root with '/' between folders,
    // sorted, each once. Folders themselves are not listed (the files moved in with one are).
    std::vector<std::string> Poll();
    const std::filesystem::path& root() const { return root_; }

  private:
    void Watch(const std::filesystem::path& dir, std::vector<std::string>* filesFound);

    std::filesystem::path root_;
    int fd_ = -1;
    std::map<int, std::filesystem::path> dirs_;  // watch descriptor -> folder relative to the root
};

}  // namespace engine
