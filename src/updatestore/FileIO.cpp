/*
 * Wraps POSIX calls so that a failed open, read, write, flush, close or rename throws
 * StoreIoError, with a text that FailureText builds. File owns one descriptor, and its loops deal
 * with interrupted calls and short transfers. AtomicFile holds a File on a temporary path: callers
 * write through file(), then Commit() flushes, closes and renames it, in that order. The path
 * helpers work on text alone, so a name read from a list needs its check before JoinPath makes a
 * path of it.
 */
#include "updatestore/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "updatestore/Defaults.h"
#include "updatestore/Hooks.h"
#include "updatestore/NameCheck.h"

namespace moonport::store {
namespace {

std::string ErrnoText(int err) {
    return std::system_category().message(err);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

[[noreturn]] void ThrowIo(std::string_view action, std::string_view path, std::string_view reason) {
    throw StoreIoError(FailureText("[File]", action, path, reason));
}

}  // namespace

// The 20 spare bytes cover the fixed words, quotes and full stop, 17 in all. "[File]", "open",
// "a/ver" and "it is a directory" give "[File] Failed to open 'a/ver': it is a directory."
std::string FailureText(std::string_view tag, std::string_view action, std::string_view subject,
                        std::string_view reason) {
    std::string text;
    text.reserve(tag.size() + action.size() + subject.size() + reason.size() + 20);
    text.append(tag).append(" Failed to ").append(action).append(" '").append(subject).append("': ");
    text.append(reason);
    if (text.empty() || text.back() != '.') {
        text.push_back('.');
    }
    return text;
}

std::string UnsafeNameReason(std::string_view name) {
    if (name.empty()) {
        return "the name is empty";
    }
    // The POSIX calls take c_str(), which ends at the first NUL, so the path opened would differ
    // from the name checked here.
    if (name.find('\0') != std::string_view::npos) {
        return "the name holds a NUL byte";
    }
    if (IsSeparator(name.front())) {
        return "the name '" + std::string(name) + "' is an absolute path";
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return "the name '" + std::string(name) + "' starts with a drive letter";
    }
    // Segments are compared whole. For "a/../b" the first pass sees "a" and moves start to 2, the
    // second sees ".." and refuses; "a..b" and "..." pass.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        if (name.substr(start, end - start) == "..") {
            return "the name '" + std::string(name) + "' has a '..' segment";
        }
        start = end + 1;
    }
    return {};
}

bool IsSafeName(std::string_view name) {
    // These cheap tests may stop a name that is fine, such as "1:x", and then UnsafeNameReason
    // decides. They must not miss one it would refuse, since a name that gets past them is
    // accepted without the full check.
    if (name.empty() || IsSeparator(name.front()) || (name.size() >= 2 && name[1] == ':') ||
        HasNulOrDotPair(name.data(), name.size())) {
        return UnsafeNameReason(name).empty();
    }
    return true;
}

std::string JoinPath(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && !IsSeparator(out.back())) {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

std::string DirectoryOf(std::string_view path) {
    std::size_t at = path.find_last_of("/\\");
    if (at == std::string_view::npos) {
        return {};
    }
    // "/ver" gives "/" instead of an empty text, which AtomicFile::Commit would take for the
    // current directory.
    if (at == 0) {
        return std::string(path.substr(0, 1));
    }
    return std::string(path.substr(0, at));
}

std::string_view FileNameOf(std::string_view path) {
    std::size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::int64_t ControlFileLimit() {
    return std::max<long long>(
        1, engine::BuildSettings::GetInt(defaults::kControlFileMaxSetting, defaults::kControlFileMaxBytes));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

void RemoveQuietly(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        engine::Log::Warning(FailureText("[File]", "delete", path, ErrnoText(errno)));
    }
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // The source must give up the descriptor, or its destructor would close it under the new
    // owner.
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

File File::OpenRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowIo("open", path, ErrnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        ThrowIo("open", path, "it is a directory");
    }
    return File(fd, path);
}

File File::Create(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ThrowIo("create", path, ErrnoText(errno));
    }
    return File(fd, path);
}

std::int64_t File::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ThrowIo("read the size of", path_, ErrnoText(errno));
    }
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t File::ReadSome(void* dst, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_, dst, n);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            ThrowIo("read", path_, ErrnoText(errno));
        }
    }
}

std::size_t File::ReadAt(void* dst, std::size_t n, std::int64_t offset) {
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    // pread leaves the position used by ReadSome alone. With n = 100 and a first read of 60 bytes,
    // the next asks for 40 at offset + 60; only a read of 0 bytes means the end of the file.
    while (done < n) {
        ssize_t got =
            ::pread(fd_, out + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowIo("read", path_, ErrnoText(errno));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void File::ReadExactAt(void* dst, std::size_t n, std::int64_t offset, std::string_view what) {
    // With offset 100, n 50 and a file of 120 bytes, got is 20 and the message says that the file
    // ends at byte 120, 30 bytes short.
    std::size_t got = ReadAt(dst, n, offset);
    if (got != n) {
        ThrowIo("read", path_,
                "the file ends at byte " + std::to_string(offset + static_cast<std::int64_t>(got)) + ", " +
                    std::to_string(n - got) + " bytes short of " + std::string(what));
    }
}

void File::Write(const void* src, std::size_t n) {
    if (const auto& full = StoreHooks::Get().storageFull; n > 0 && full && full(path_)) {
        ThrowIo("write", path_, ErrnoText(ENOSPC));
    }
    const auto* in = static_cast<const char*>(src);
    while (n > 0) {
        ssize_t put = ::write(fd_, in, n);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowIo("write", path_, ErrnoText(errno));
        }
        in += put;
        n -= static_cast<std::size_t>(put);
    }
}

void File::Sync() {
    if (::fsync(fd_) != 0) {
        ThrowIo("flush", path_, ErrnoText(errno));
    }
}

void File::StartWriteback(std::int64_t offset, std::int64_t len) {
#if defined(__linux__)
    // Only a hint: a failure shows up at Sync.
    (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(len),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)len;
#endif
}

void File::Close() {
    if (fd_ < 0) {
        return;
    }
    int fd = fd_;
    // Cleared before close, so that after a failure the destructor does not close the same number
    // again, which may by then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        ThrowIo("close", path_, ErrnoText(errno));
    }
}

// The temporary file sits beside its target, which keeps the rename within one directory. temp_ is
// built from target_, so target_ must stay declared first. A file left over from an earlier run is
// truncated.
AtomicFile::AtomicFile(std::string target)
    : target_(std::move(target)), temp_(target_ + std::string(defaults::kSavingSuffix)) {
    file_ = File::Create(temp_);
}

AtomicFile::~AtomicFile() {
    // Also true when Commit threw before or at the rename, so a failed commit cleans up here as
    // well.
    if (!committed_) {
        file_ = File();
        RemoveQuietly(temp_);
    }
}

void AtomicFile::Commit() {
    // The data must be on storage before the rename, or a crash could leave the target's name on
    // an incomplete file. Close comes next so that its error, too, stops the rename.
    file_.Sync();
    file_.Close();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        ThrowIo("replace", target_, ErrnoText(errno));
    }
    committed_ = true;
    // The rename itself must reach storage too, or a crash could bring back the old file.
    std::string dir = DirectoryOf(target_);
    // Failures from here on are ignored, as the target is already replaced. A target without a
    // directory part, such as "ver", lies in the current directory, hence ".".
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void WriteFileAtomically(const std::string& path, engine::ByteView bytes) {
    AtomicFile out(path);
    out.file().Write(bytes);
    out.Commit();
}

engine::Bytes ReadWholeFile(const std::string& path) {
    File in = File::OpenRead(path);
    std::int64_t size = in.Size();
    engine::Bytes bytes(static_cast<std::size_t>(size));
    std::size_t got = in.ReadAt(bytes.data(), bytes.size(), 0);
    // Fewer bytes come back when the file shrank after Size() was taken; the result is cut to what
    // was read.
    bytes.resize(got);
    return bytes;
}

}  // namespace moonport::store
