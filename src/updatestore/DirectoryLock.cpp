#include "updatestore/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"

namespace moonport::store {
namespace {

constexpr std::string_view kTag = "[Versions]";

std::string Reason() {
    return std::strerror(errno);
}

// The process id the holder wrote, or 0.
long ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

}  // namespace

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), holder_(other.holder_), path_(std::move(other.path_)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        holder_ = other.holder_;
        path_ = std::move(other.path_);
    }
    return *this;
}

DirectoryLock::~DirectoryLock() {
    Release();
}

DirectoryLock DirectoryLock::TryAcquire(const std::string& dir) {
    DirectoryLock lock;
    lock.path_ = JoinPath(dir, defaults::kLockFileName);
    // Opening an existing file writes nothing; only the holder writes into it.
    const int fd = ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw StoreIoError(FailureText(kTag, "open the lock file", lock.path_, Reason()));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            lock.holder_ = ReadHolder(fd);
            ::close(fd);
            return lock;
        }
        ::close(fd);
        errno = error;
        throw StoreIoError(FailureText(kTag, "lock", lock.path_, Reason()));
    }
    lock.fd_ = fd;
    lock.holder_ = static_cast<long>(::getpid());
    const std::string text = std::to_string(lock.holder_) + "\n";
    // The id is a courtesy for the one who finds the directory taken; the lock holds without it.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    }
    return lock;
}

void DirectoryLock::Release() {
    if (fd_ >= 0) {
        // Emptied first, so that a later reader finds no id of a process that no longer holds it.
        [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace moonport::store
