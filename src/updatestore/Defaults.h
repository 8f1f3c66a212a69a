// Setting keys, fallback values and fixed file names of the update store, kept in one place.
// The real values of the settings come from the key file shared with the content build.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstddef>
#include <string_view>

namespace moonport::store::defaults {

// File name of the code patch in the update directory and on the content server.
inline constexpr std::string_view kDllFilenameSetting = "update.dll_filename";
inline constexpr std::string_view kDllFilename = "Game.patch.bytes";
MOONPORT_SETTING(kDllFilenameSetting, kDllFilename,
                 "File name of the code patch in the update directory and on the content server");

// Size of the copy buffer of a virtual disk (the fallback path when the kernel cannot copy
// between the two files itself). 4 KiB made the merge of a large disk four times slower than
// `cp`; 64 KiB keeps pace with it while the resident set stays small.
inline constexpr std::string_view kCopyBufferSetting = "update.vdisk_copy_buffer";
inline constexpr std::size_t kCopyBufferBytes = 64 * 1024;
MOONPORT_SETTING(kCopyBufferSetting, kCopyBufferBytes,
                 "Bytes of the virtual disk's copy buffer (when the kernel cannot copy itself)");
inline constexpr std::size_t kMinCopyBufferBytes = 4096;
inline constexpr std::size_t kMaxCopyBufferBytes = 16 * 1024 * 1024;

// "0" turns off in-kernel copies (copy_file_range) so every copy goes through the buffer.
inline constexpr std::string_view kKernelCopySetting = "update.vdisk_kernel_copy";
inline constexpr std::string_view kKernelCopy = "1";
MOONPORT_SETTING(kKernelCopySetting, kKernelCopy,
                 "\"0\" turns off in-kernel copies (copy_file_range) so every copy goes through the buffer");

// Longest name or hash text accepted from a version list or a disk index.
inline constexpr std::string_view kMaxNameBytesSetting = "update.max_name_bytes";
inline constexpr long long kMaxNameBytes = 4096;
MOONPORT_SETTING(kMaxNameBytesSetting, kMaxNameBytes,
                 "Longest name or hash text accepted from a version list or a disk index");

// Longest file a version list may name, and the most its records' lengths may add up to: a
// length beyond these is a damaged or hostile list, refused before anything is queued.
inline constexpr std::string_view kMaxFileLengthSetting = "update.max_file_length";
inline constexpr long long kMaxFileLength = 1ll << 40;
MOONPORT_SETTING(kMaxFileLengthSetting, kMaxFileLength,
                 "Longest file a version list may name, and the most its records' lengths may add up to");
inline constexpr long long kMaxListTotal = 1ll << 62;

// The first read of a disk index, before its entry count is known; the rest is read on a
// guess from the count.
inline constexpr std::string_view kIndexFirstReadSetting = "update.vdisk_index_first_read";
inline constexpr std::size_t kIndexFirstReadBytes = 64 * 1024;
MOONPORT_SETTING(kIndexFirstReadSetting, kIndexFirstReadBytes,
                 "The first read of a disk index, before its entry count is known");

// Chunk size of reads from the first-start packs.
inline constexpr std::size_t kPackReadChunk = 4096;

// The longest control file taken from a server or the package: "version", "ver", the extra
// list, the client configuration's answer, "sdkConfig.txt" and the lists' signatures. A longer
// answer ends the moment it passes this and counts as a failed fetch.
inline constexpr std::string_view kControlFileMaxSetting = "update.control_file_max_bytes";
inline constexpr long long kControlFileMaxBytes = 4ll << 20;
MOONPORT_SETTING(kControlFileMaxSetting, kControlFileMaxBytes,
                 "Longest control file taken from a server or the package (\"version\", \"ver\", the extra "
                 "list, the client configuration, sdkConfig.txt); a longer answer is a failed fetch");

// The file in the data directory that a running program holds an exclusive lock on (it holds
// the holder's process id as text).
inline constexpr std::string_view kLockFileName = "moonport.lock";

// Suffix of a file being written in place of another; it becomes the real file by a rename
// once complete. (".tmp" is taken: downloads resume from name + ".tmp".)
inline constexpr std::string_view kSavingSuffix = ".saving";

// Log and error tags.
inline constexpr std::string_view kVersionsTag = "[Versions]";
inline constexpr std::string_view kDiskTag = "[VDisk]";

}  // namespace moonport::store::defaults
