// Local files: the helpers that write them, and the requests that read a local file on the main
// thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/io/Defaults.h"
#include "engine/io/Request.h"
#include "engine/io/RequestFiles.h"
#include "engine/io/RequestQueue.h"
#include "engine/io/RequestUrl.h"

namespace engine {
namespace detail {

// Reads errno, so it must run straight after the call that failed; anything in between, even a
// close, may replace the code it turns into text.
std::string Reason(const std::filesystem::path& path, const char* what) {
    return std::string(what) + " file '" + path.string() + "': " + std::strerror(errno);
}

// write() may take fewer bytes than it was given: of 10 bytes it may take 4, after which data
// moves on by 4 and size drops to 6. A size of 0 succeeds without touching fd.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Returns the error text, and each failure path leaves fd at -1, so the caller owns a descriptor
// to close only after an empty result.
std::string OpenForResume(const std::filesystem::path& path, ChecksumUpdate update, std::uint32_t seed,
                          int& fd, std::uint64_t& length, std::uint32_t& reg) {
    std::error_code ec;
    if (path.has_parent_path()) {
        // ec is not looked at: if the directories could not be made, the open below fails and
        // supplies the reason.
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // Read access is needed to run the old bytes through the checksum; O_TRUNC is left out so that
    // they survive.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Reason(path, "Cannot write");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The text is built before the close, which could change errno.
        std::string error = Reason(path, "Cannot read");
        ::close(std::exchange(fd, -1));
        return error;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    reg = seed;
    // Without a checksum function, or with an empty file, nothing is read and reg stays at the
    // seed.
    if (update != nullptr && length > 0) {
        Bytes buffer(1 << 20);
        std::uint64_t offset = 0;
        while (offset < length) {
            // The last read is cut to what is left: a file of 2.5 MiB goes through in steps of at
            // most 1 MiB, 1 MiB and 0.5 MiB.
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
            ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                std::string error = Reason(path, "Cannot read");
                ::close(std::exchange(fd, -1));
                return error;
            }
            reg = update(reg, ByteView(buffer.data(), static_cast<std::size_t>(got)));
            offset += static_cast<std::uint64_t>(got);
        }
    }
    // pread leaves the file position at 0, so without this seek the first append would overwrite
    // the start of the file.
    if (::lseek(fd, 0, SEEK_END) < 0) {
        std::string error = Reason(path, "Cannot write");
        ::close(std::exchange(fd, -1));
        return error;
    }
    return {};
}

}  // namespace detail

using detail::EqualsNoCase;
using detail::OpenForResume;
using detail::ParseRange;
using detail::Reason;
using detail::SettingSize;
using detail::WriteAll;

// Prepares the source file, the part of it to read and the HTTP-like answer fields. False means
// that the request must not go on to read: it has finished, or a delivery stopped it.
bool Request::OpenLocal() {
    std::error_code ec;
    std::string shown = localPath_.string();
    // The request's URL names the file; the open error says only what went wrong.
    if (!std::filesystem::is_regular_file(localPath_, ec)) {
        Finish("Cannot open file: it does not exist");
        return false;
    }
    std::uint64_t size = std::filesystem::file_size(localPath_, ec);
    // When the size could not be read the file is not opened, and the message then comes from ec
    // instead of errno.
    source_ = ec ? nullptr : std::fopen(localPath_.c_str(), "rb");
    if (source_ == nullptr) {
        Finish(std::string("Cannot open file: ") + (ec ? ec.message() : std::strerror(errno)));
        return false;
    }
    std::uint64_t start = 0;
    std::uint64_t count = size;
    bool ranged = false;
    for (const auto& [name, value] : headers_) {
        if (EqualsNoCase(name, "Range")) {
            if (!ParseRange(value, size, start, count)) {
                Finish("Range '" + value + "' not satisfiable for file '" + shown + "'");
                return false;
            }
            ranged = true;
        }
    }
    // What the target file already holds decides the start here, replacing a range taken from the
    // headers.
    if (sink_ == Sink::Resume) {
        std::uint64_t held = 0;
        std::string error =
            OpenForResume(filePath_, resume_.checksum, resume_.checksumSeed, resumeFd_, held, checksum_);
        if (!error.empty()) {
            Finish(std::move(error));
            return false;
        }
        fileStart_ = held;
        fileLength_ = held;
        fileLengthKnown_ = true;
        // The target is already complete, so the request succeeds without reading the source.
        if (resume_.expectedLength >= 0 && held >= static_cast<std::uint64_t>(resume_.expectedLength)) {
            Finish({});
            return false;
        }
        if (held > size) {
            Finish("Range 'bytes=" + std::to_string(held) + "-' not satisfiable for file '" + shown + "'");
            return false;
        }
        // With a source of 100 bytes and 60 held, reading starts at 60 and 40 remain. With 100
        // held, 0 remain and AdvanceLocal finishes at once.
        start = held;
        count = size - held;
        ranged = true;
    }
    // Resume is left out because WriteResume checks its own limit, which counts the held bytes
    // too.
    if (sink_ != Sink::Resume && maxBytes_ >= 0 && count > static_cast<std::uint64_t>(maxBytes_)) {
        refusedLength_ = static_cast<std::int64_t>(count);
        Finish("The answer for '" + shown + "' would make it " + std::to_string(count) +
               " bytes, more than the " + std::to_string(maxBytes_) + " it may hold");
        return false;
    }
    if (start > 0 && fseeko(source_, static_cast<off_t>(start), SEEK_SET) != 0) {
        Finish("Cannot read file '" + shown + "': " + std::strerror(errno));
        return false;
    }
    sourceRemaining_ = count;
    contentLength_ = static_cast<std::int64_t>(count);
    // Same codes as an HTTP server: 206 for a part, 200 for the whole. A resumed file counts as a
    // part even from byte 0.
    responseCode_ = ranged ? 206 : 200;
    headersTaken_ = true;
    if (sink_ == Sink::Stream || sink_ == Sink::Resume) {
        DeliverLength();
        // done_ is looked at again because the request may have ended during the delivery.
        if (done_ || (sink_ == Sink::Resume && !DeliverWritten())) {
            return false;
        }
    }
    return true;
}

// Copies at most one budget of bytes per call, so that a big file does not hold up the main
// thread; the next call continues where source_ stands. An open source_ marks that OpenLocal has
// run.
void Request::AdvanceLocal() {
    if (source_ == nullptr && !OpenLocal()) {
        return;
    }
    std::size_t budget =
        SettingSize(io_defaults::kLocalReadBudgetSetting, io_defaults::kLocalReadBudgetBytes);
    Bytes block;
    while (sourceRemaining_ > 0 && budget > 0) {
        // With blocks of 32, a budget of 64 and 100 bytes left, one call reads 32 and 32 and
        // leaves 36 for the next.
        std::size_t want =
            std::min<std::uint64_t>({io_defaults::kStreamBlockBytes, sourceRemaining_, budget});
        block.resize(want);
        // The count was fixed when the file was opened, so a short read means failure, for
        // instance when the file has shrunk since.
        if (std::fread(block.data(), 1, want, source_) != want) {
            Finish("Cannot read file '" + localPath_.string() + "': unexpected end of file");
            return;
        }
        sourceRemaining_ -= want;
        budget -= std::min(budget, want);
        switch (sink_) {
            case Sink::Memory:
                body_.insert(body_.end(), block.begin(), block.end());
                downloaded_ += want;
                break;
            case Sink::File:
                if (!WriteToFile(block.data(), want)) {
                    Finish(sinkError_);
                    return;
                }
                downloaded_ += want;
                break;
            case Sink::Stream:
                if (!DeliverBlock(block)) {
                    return;
                }
                break;
            case Sink::Resume:
                if (!WriteResume(block)) {
                    Finish(sinkError_);
                    return;
                }
                break;
        }
    }
    // Written bytes are reported once per call, after the blocks, and before Finish so that the
    // last ones are reported too.
    if (sink_ == Sink::Resume && !DeliverWritten()) {
        return;
    }
    // An empty source gets here without entering the loop and succeeds.
    if (sourceRemaining_ == 0) {
        Finish({});
    }
}

// Opens the temporary file on the first call, even for a size of 0. Errors name filePath_, the
// file that was asked for, and are left in sinkError_ for the caller to finish with.
bool Request::WriteToFile(const std::uint8_t* data, std::size_t size) {
    if (file_ == nullptr) {
        std::error_code ec;
        if (filePath_.has_parent_path()) {
            std::filesystem::create_directories(filePath_.parent_path(), ec);
        }
        file_ = std::fopen(tempPath_.c_str(), "wb");
        tempCreated_ = file_ != nullptr;
        if (file_ == nullptr) {
            sinkError_ = "Cannot write file '" + filePath_.string() + "': " + std::strerror(errno);
            return false;
        }
    }
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        sinkError_ = "Cannot write file '" + filePath_.string() + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Request::WriteResume(ByteView data) {
    // Checked before writing, so a refused block leaves the file as it was: 900 bytes held plus
    // 200 against a limit of 1000 is refused with 1100. A negative limit means none.
    if (resume_.lengthLimit >= 0 &&
        fileLength_ + data.size() > static_cast<std::uint64_t>(resume_.lengthLimit)) {
        refusedLength_ = static_cast<std::int64_t>(fileLength_ + data.size());
        sinkError_ = "The answer for '" + filePath_.string() + "' would make it " +
                     std::to_string(refusedLength_) + " bytes, more than the " +
                     std::to_string(resume_.lengthLimit) + " it may hold";
        return false;
    }
    if (!WriteAll(resumeFd_, data.data(), data.size())) {
        sinkError_ = Reason(filePath_, "Cannot write");
        return false;
    }
    // The checksum moves on only after a successful write, which keeps it in step with
    // fileLength_.
    if (resume_.checksum != nullptr) {
        checksum_ = resume_.checksum(checksum_, data);
    }
    fileLength_ += data.size();
    // Counts the bytes this request added, while fileLength_ also includes those held before.
    downloaded_ += data.size();
    return true;
}

}  // namespace engine
