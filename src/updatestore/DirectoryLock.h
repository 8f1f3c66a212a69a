// An exclusive advisory lock on a data directory, so that two programs never work in one: taken
// at start, held while the object lives, and released by the system when the process ends,
// however it ends (a kill leaves no stale lock behind).
#pragma once

#include <string>

namespace moonport::store {

class DirectoryLock {
  public:
    DirectoryLock() = default;
    DirectoryLock(DirectoryLock&& other) noexcept;
    DirectoryLock& operator=(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    // Takes the lock on the existing directory `dir` (its file "moonport.lock", created when
    // missing) and writes this process's id into it. When another holder has it, nothing is
    // written and the lock is not held: heldBy() then tells the holder's process id (0 when its
    // file does not say). Raises StoreIoError when the file cannot be opened or locked at all.
    static DirectoryLock TryAcquire(const std::string& dir);

    bool held() const { return fd_ >= 0; }
    long heldBy() const { return holder_; }
    const std::string& path() const { return path_; }

    void Release();

  private:
    int fd_ = -1;
    long holder_ = 0;
    std::string path_;
};

}  // namespace moonport::store
