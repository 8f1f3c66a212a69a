// Files of the update store: a POSIX file handle that reports every failure and short read as
// an exception, a file that replaces its target only once complete, and the checks that keep
// every name read from a list or an index inside the directory it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/core/Bytes.h"

namespace moonport {

// A file that is missing, unreadable, unwritable or shorter than it should be.
class StoreIoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bytes that do not have the form of the file they were read from: truncated, malformed, or
// naming a path outside their directory.
class StoreFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace store {

// "<tag> Failed to <action> '<subject>': <reason>." with a full stop added unless present.
std::string FailureText(std::string_view tag, std::string_view action, std::string_view subject,
                        std::string_view reason);

// A relative resource name is safe when it is not empty, holds no NUL byte, is not absolute
// (no leading separator, no drive letter) and has no ".." segment ("/" and "\" both separate).
bool IsSafeName(std::string_view name);
// The reason a name is refused, for error messages; empty when it is safe.
std::string UnsafeNameReason(std::string_view name);

// base joined with name: a "/" is added unless base is empty or already ends in a separator.
std::string JoinPath(std::string_view base, std::string_view name);
// The directory part of a path ("" when there is none), without a trailing separator.
std::string DirectoryOf(std::string_view path);
// The part after the last separator.
std::string_view FileNameOf(std::string_view path);

// The longest control file taken from a server or the package (the setting
// "update.control_file_max_bytes"; at least 1 byte).
std::int64_t ControlFileLimit();

bool FileExists(const std::string& path);
// The size of a regular file, or -1 when there is none.
std::int64_t FileSize(const std::string& path);
// Removes a file; a missing one is fine. Failures are logged, not raised.
void RemoveQuietly(const std::string& path);

// A file opened through the POSIX interface. Reads that end early and failed writes raise
// StoreIoError naming the file.
class File {
  public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static File OpenRead(const std::string& path);
    // Creates or truncates.
    static File Create(const std::string& path);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    std::int64_t Size() const;
    // Reads up to n bytes at the current position; returns the count (0 at the end).
    std::size_t ReadSome(void* dst, std::size_t n);
    // Reads exactly n bytes at `offset`; raises when the file ends first. `what` names the
    // bytes in the message.
    void ReadExactAt(void* dst, std::size_t n, std::int64_t offset, std::string_view what);
    // Reads up to n bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadAt(void* dst, std::size_t n, std::int64_t offset);
    void Write(const void* src, std::size_t n);
    void Write(engine::ByteView bytes) { Write(bytes.data(), bytes.size()); }
    void Sync();
    // Starts writing [offset, offset + len) to storage without waiting, so that a later Sync
    // has less left to do. Does nothing where the system has no such call.
    void StartWriteback(std::int64_t offset, std::int64_t len);
    void Close();

  private:
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// Writes a new version of `target` to target + ".saving" and puts it in place with Commit():
// flush to storage, rename over the target, flush the directory. Dropped without Commit() (an
// exception on the way), it removes the partial file and the target stays as it was.
class AtomicFile {
  public:
    explicit AtomicFile(std::string target);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    File& file() { return file_; }
    const std::string& tempPath() const { return temp_; }
    void Commit();

  private:
    std::string target_;
    std::string temp_;
    File file_;
    bool committed_ = false;
};

// Replaces `path` with `bytes` through an AtomicFile.
void WriteFileAtomically(const std::string& path, engine::ByteView bytes);
// Reads a whole file; raises StoreIoError when it is missing or unreadable.
engine::Bytes ReadWholeFile(const std::string& path);

}  // namespace store
}  // namespace moonport
