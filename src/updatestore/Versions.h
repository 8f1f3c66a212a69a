// The process-wide records of what is installed, what the package ships and what the content
// server offers, and the readers and writers of their files: version information, version
// lists, the virtual disk, the extra-files list, the first-start index and packs, marker files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/Bytes.h"
#include "engine/core/Routine.h"
#include "updatestore/VDisk.h"
#include "updatestore/VFile.h"
#include "updatestore/VersionInfo.h"

namespace moonport {

// A version list as stored: its resource version and its records (record 0 is the disk).
struct VersionList {
    std::int32_t version = 0;
    std::vector<VFile> files;
};

// One line of the first-start index: where a bundle's enciphered bytes lie in a pack file.
struct GameResEntry {
    std::string name;
    std::string pack;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Where a bundle is read from, as the bundle loaders decide it.
struct BundleSource {
    enum class Kind { Disk, Packs, File };
    Kind kind = Kind::File;
    std::string path;         // the disk file, or the plain file
    std::int64_t offset = 0;  // in the disk file
    std::int64_t length = -1;
    engine::Bytes bytes;  // the decrypted bundle, from the packs
    std::string name;     // the disk's entry: its name and its CRC-32 text
    std::string hash;
};

// How a copy of the package's virtual disk into the data directory ended.
struct PackageDiskCopy {
    enum class Outcome {
        Copied,         // the disk is in the data directory
        NoPackageDisk,  // the package has none
        Unreadable,     // the package's disk cannot be read
        Declined,       // it could not be written, and the player quit at the storage dialog
    };
    Outcome outcome = Outcome::Copied;
    std::string failure;  // why it is not there: the read error, or the dialog's text
};

class Versions {
  public:
    Versions() = delete;

    static constexpr std::string_view VersionFile = "version";
    static constexpr std::string_view Dataname = "res";
    static constexpr std::string_view Filename = "ver";
    static constexpr std::string_view IndexFile = "index";
    static constexpr std::string_view ResFile = "need_rename";
    static constexpr int ResNum = 19;
    static constexpr std::string_view OtherFile = "need_rename2";
    // The code-patch file name, a build setting ending in ".patch.bytes".
    static std::string DllFilename();

    static VerifyBy verifyBy;
    static VDisk disk_;
    static std::unordered_map<std::string, VFile> updateData_;
    static std::unordered_map<std::string, VFile> baseData_;
    static std::unordered_map<std::string, bool> inBasePathList;
    static std::unordered_map<std::string, bool> laterUpdateStateList;
    static std::unordered_map<std::string, bool> laterSelectUpdateStateList;
    static std::unordered_map<std::string, std::int32_t> updateTypeList;
    static std::unordered_map<std::string, VFile> laterUpdateFileList;
    static std::unordered_map<std::string, std::string> gameFile;
    static std::unordered_map<std::string, std::int64_t> gameSet;
    static std::unordered_map<std::string, std::int64_t> gameMap;
    static engine::Bytes buffer;

    // Version information. With isName false, rootPath is a directory holding "version".
    // A missing file gives an empty map; a line without "=" or with a value that is not a
    // decimal integer ends the reading with a logged error.
    static VersionInfo GetVersionInfo(const std::string& rootPath, bool isName);
    // The version information a content server sent, read strictly: an empty file, a line that
    // is not key=value with a decimal value, or a file without "res" raises StoreFormatError.
    static VersionInfo ReadServerVersionInfo(const std::string& path);
    // Replaces rootPath/"version" with the entries in their order.
    static void UpdateVersionInfo(const VersionInfo& verInfo, const std::string& rootPath);

    // Version lists. LoadVersions also records the list in updateData_ (update) or baseData_
    // and creates the directories of its names beside the file. A missing file raises
    // StoreIoError; a truncated or malformed one StoreFormatError naming the file.
    static std::vector<VFile> LoadVersions(const std::string& filename, bool update);
    static std::vector<VFile> LoadVer(const std::string& filename);
    // The version field of a list, or -1 (missing or unreadable file; the latter is logged).
    static std::int32_t LoadVersion(const std::string& filename);
    static VersionList ReadVersionList(engine::ByteView bytes, const std::string& source);
    static engine::Bytes VersionListBytes(const VersionList& list);
    static void WriteVersionList(const std::string& filename, const VersionList& list);

    // The first-start index of directory `path` into gameFile, gameSet and gameMap. Failures
    // are logged ("read index error"); entries read before them stay.
    static void InitGameRes(const std::string& path);
    // The decrypted bytes of a bundle from the packs in the package directory.
    static engine::Bytes ReadFromFile(const std::string& name);
    // Writes the enciphered index file of directory `path` (the content build).
    static void WriteGameResIndex(const std::string& path, const std::vector<GameResEntry>& entries);
    // Enciphers a bundle onto the end of a pack's bytes and returns its index line.
    static GameResEntry AppendToPack(engine::Bytes& pack, std::string name, std::string packName,
                                     engine::ByteView bundle);

    // A confirmation dialog as a frame-stepped routine: it ends after the dialog closes and the
    // chosen callback ran.
    static engine::Routine ShowMessage(std::string title, std::string message, std::string okTxt,
                                       std::string noTxt, std::function<void()> okCallback,
                                       std::function<void()> noCallback);
    static void Quit();

    // The process-wide virtual disk.
    static bool LoadDisk(const std::string& filename);
    // Loads the disk of the update directory. A damaged disk is removed together with the
    // version file and the installed list beside it, so that the update copies the package's
    // disk again and repairs the install; false then, and when there is no disk. A new disk
    // left half-written by an interrupted merge is removed first.
    static bool LoadDiskOrReset(const std::string& filename);
    // Merges the downloaded files (loose files beside the disk) into the disk at savePath,
    // keeping the entries that the installed list names.
    static void UpdateDisk(const std::string& savePath, const std::vector<VFile>& newFiles);
    // Decides where the bundle at `url` is read from: the disk, the first-start packs or the
    // plain file.
    static BundleSource FindBundleSource(const std::string& url);
    // Writes outputPath/"res" from the named files in outputPath and its list outputPath/"ver"
    // (the content build). updateTypeList must name every bundle.
    static void BuildVersions(const std::string& outputPath, const std::vector<std::string>& bundles,
                              std::int32_t version);

    // Freshness of a local file at `path` against its record.
    static bool IsNew(const std::string& path, const VFile& item);
    static bool IsNewInBase(const std::string& path, const VFile& item);
    static bool HasDownloadNew(const std::string& path, const VFile& item);

    // Marker files of deferred downloads: updatePath + name + ".pending", a file of its own (the
    // download's resume file name + ".tmp" goes when a download is given up), removed only once
    // the file is installed and verified. A resume file left by an older install counts too.
    static std::string MarkerPath(const std::string& updatePath, const std::string& name);
    static bool HasMarker(const std::string& updatePath, const std::string& name);
    // Creates the marker when missing and records the file as a pending deferred download.
    static void MarkLaterUpdate(const std::string& updatePath, const VFile& record);
    // The file is installed: its marker goes.
    static void ClearLaterUpdateMarker(const std::string& updatePath, const std::string& name);

    // Back to the state of a fresh process (tests).
    static void Reset();
};

// The extra-files list: a version line, then "name size" lines of files outside the lists. The
// CRC-32s of those files live in a file of their own beside it (the list's path + ".crc": the
// list's version line, then "name crc" lines), so every client that reads "name size" lines
// still reads the list; a client that knows the CRC file checks the files with it.
class ExtraFiles {
  public:
    ExtraFiles() = delete;

    static constexpr std::string_view kCrcSuffix = ".crc";

    struct Entry {
        std::string name;
        std::int64_t size = 0;
        std::string hash;  // the CRC-32 text from the CRC file; empty when there is none
    };

    // "extra/" + package + "/extra_version", relative to a root.
    static std::string Path(std::int32_t package);
    // Path(package) + ".crc": the CRC-32s of the listed files.
    static std::string CrcPath(std::int32_t package);
    // "extra/" + package + "/" + name + extension: where the file is downloaded to.
    static std::string DownloadName(std::int32_t package, std::string_view name, std::string_view extension);
    // The list's version; 0 for a missing or unreadable file, no lines or a first line that is
    // not a number. Never fails.
    static std::int32_t GetExtraVersion(const std::string& path);
    // The entries from the second line on, without CRC-32s; raises StoreFormatError naming the
    // file and line for a malformed line or a name with a directory.
    static std::vector<Entry> ReadEntries(const std::string& path);
    // The CRC-32 texts by name of a CRC file made for the list at `version`. Raises
    // StoreFormatError naming the file for a malformed line or when the file belongs to another
    // version of the list.
    static std::unordered_map<std::string, std::string> ReadCrcs(const std::string& path,
                                                                 std::int32_t version);
    // Gives each entry the CRC-32 that `crcs` holds for its name (the others keep none).
    static void ApplyCrcs(std::vector<Entry>& entries,
                          const std::unordered_map<std::string, std::string>& crcs);
    // Writes the list at `path` and, when an entry carries a CRC-32, the CRC file beside it
    // (an earlier CRC file is removed otherwise).
    static void Write(const std::string& path, std::int32_t version, const std::vector<Entry>& entries);
};

}  // namespace moonport
