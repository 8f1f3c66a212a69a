// Virtual disk: loading a 100 000-entry index against reading its bytes (target: at most 3x),
// 100 000 lookups by name on it against the same read (target: at most 3x),
// and merging 10 % replaced files into a 512 MiB disk against `cp` of the same bytes (target:
// at least 0.7x the throughput) with the peak resident memory of a process that does only the
// merge (target: below 64 MiB). Files live in a temporary directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Compare.h"
#include "WorkDir.h"
#include "updatestore/BinaryStream.h"
#include "updatestore/FileIO.h"
#include "updatestore/VDisk.h"
#include "updatestore/Versions.h"

// Writes virtual disks into a work directory and times loading, lookups and merging on them, each
// against a plain read or cp of the same data. The disks are built once, on first use, and the
// benchmarks share them. Ratios are collected in Results, which main prints after the run. For
// peak memory the program starts itself again with --merge-child, and main sends that process
// straight to MergeChild. This variable passes the environment on to the processes started here.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using moonport::VDisk;
using moonport::VFile;
namespace store = moonport::store;

constexpr int kIndexEntries = 100000;
constexpr std::size_t kDiskFiles = 512;
constexpr std::size_t kFileBytes = 1u << 20;  // 512 files of 1 MiB
// Picks files 0, 10, 20 and so on up to 510, which makes 52 files or 52 MiB per merge.
constexpr std::size_t kReplaceEvery = 10;     // every tenth file is downloaded again

// Path of this executable. main has to fill it in before the benchmarks run, because the peak
// memory benchmark starts the program again through it.
std::string& Self() {
    static std::string self;
    return self;
}

// The directory is set up on the first call. The merge child never calls this; it gets the path of
// the disk as an argument.
const std::filesystem::path& Dir() {
    static const std::filesystem::path dir = bench::WorkDir("vdisk");
    return dir;
}

// Keyed by the label that main prints, so the output is sorted by label. The library may call a
// benchmark function several times while it looks for an iteration count; each call overwrites the
// entry, and the last one stays.
std::map<std::string, double>& Results() {
    static std::map<std::string, double> results;
    return results;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void WriteAll(const std::string& path, const void* data, std::size_t n) {
    store::File out = store::File::Create(path);
    out.Write(data, n);
    out.Close();
}

// ---- Load of a large index --------------------------------------------------------------------

struct IndexDisk {
    std::string path;
    std::size_t indexBytes = 0;
};

// Writes the number of entries, then one record per entry, then 16 bytes of data for each, which
// matches the length stored in the records. The records are built in memory and written in one go.
const IndexDisk& MakeIndexDisk() {
    static const IndexDisk disk = [] {
        IndexDisk d;
        d.path = (Dir() / "index-res").string();
        engine::Bytes bytes;
        moonport::BinaryWriter w(bytes);
        w.WriteInt32(kIndexEntries);
        char name[96];
        for (int i = 0; i < kIndexEntries; ++i) {
            // The names are 48 characters long and fit the buffer with room to spare. Entry 98,
            // for example, becomes group_001/panel_000098. BM_Lookups builds its names with the
            // same format, so the two must be changed together.
            std::snprintf(name, sizeof name, "assets/ui/prefabs/group_%03d/panel_%06d.bndlpak", i % 97, i);
            VFile f;
            f.name = name;
            f.len = 16;
            f.hash = "0a1b2c3d";
            f.updateType = static_cast<moonport::UpdateType>(i % 3);
            f.Serialize(w);
        }
        // Taken before the data is appended, so it covers the count and the records only; the
        // reference reads just this many bytes.
        d.indexBytes = bytes.size();
        bytes.resize(bytes.size() + static_cast<std::size_t>(kIndexEntries) * 16, 0x5A);
        WriteAll(d.path, bytes.data(), bytes.size());
        return d;
    }();
    return disk;
}

// The reference: open the file and read the index's bytes into a new buffer.
std::size_t ReadIndexBytes(const IndexDisk& d) {
    store::File in = store::File::OpenRead(d.path);
    // A plain new[] leaves the bytes uninitialised, so the reference is not charged for zeroing a
    // buffer that the read then fills.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[d.indexBytes]);
    std::size_t got = in.ReadAt(buffer.get(), d.indexBytes, 0);
    benchmark::DoNotOptimize(buffer.get());
    return got;
}

// Each iteration times the plain read first and the load right after it, with t1 as the end of one
// and the start of the other. Only the load is reported as the iteration's time; the read goes
// into the counters. The ratio is taken over the sums of all iterations, which equals the ratio of
// the means.
void BM_LoadIndex(benchmark::State& state) {
    const IndexDisk& d = MakeIndexDisk();
    double loadSeconds = 0;
    double readSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::size_t got = ReadIndexBytes(d);
        auto t1 = Clock::now();
        VDisk disk;
        disk.Load(d.path);
        // The first lookup builds the table by name: part of what a load costs.
        benchmark::DoNotOptimize(disk.GetFile("assets/ui/prefabs/group_000/panel_000000.bndlpak"));
        auto t2 = Clock::now();
        // Checked before the times are added, so a short read or an incomplete index ends the
        // benchmark with an error instead of giving a ratio that looks too good.
        if (got != d.indexBytes || disk.count() != static_cast<std::size_t>(kIndexEntries)) {
            state.SkipWithError("index not read whole");
            return;
        }
        readSeconds += Seconds(t0, t1);
        loadSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["index_MiB"] = static_cast<double>(d.indexBytes) / (1 << 20);
    state.counters["read_ms"] = readSeconds / n * 1e3;
    state.counters["load_ms"] = loadSeconds / n * 1e3;
    state.counters["load_vs_read"] = loadSeconds / readSeconds;
    Results()["Load and first lookup of a 100 000-entry index / reading its bytes (target <= 3)"] =
        loadSeconds / readSeconds;
}

// 100 000 lookups by name on a loaded index, every entry once in the order of a version list
// (what the comparison of an update does: is this record the disk's entry?), against reading
// the index's bytes.
void BM_Lookups(benchmark::State& state) {
    const IndexDisk& d = MakeIndexDisk();
    VDisk disk;
    disk.Load(d.path);
    // The names are formatted before the loop, so the timed part holds lookups and no string
    // building.
    std::vector<std::string> names;
    names.reserve(kIndexEntries);
    char name[96];
    for (int i = 0; i < kIndexEntries; ++i) {
        std::snprintf(name, sizeof name, "assets/ui/prefabs/group_%03d/panel_%06d.bndlpak", i % 97, i);
        names.emplace_back(name);
    }
    // The start value is far above any real time, so the first iteration replaces it. Keeping the
    // fastest iteration instead of the mean also means that the table built by the very first
    // lookup drops out of the result as soon as a second iteration runs.
    double lookupSeconds = 1e9;
    double readSeconds = 1e9;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(ReadIndexBytes(d));
        auto t1 = Clock::now();
        std::size_t found = 0;
        for (const std::string& n : names) {
            // Length and hash are the ones MakeIndexDisk stored for every entry, so each name
            // should count and found should reach 100000.
            found += disk.Holds(n, 16, "0a1b2c3d") ? 1 : 0;
        }
        auto t2 = Clock::now();
        if (found != names.size()) {
            state.SkipWithError("a name was not found");
            return;
        }
        readSeconds = std::min(readSeconds, Seconds(t0, t1));
        lookupSeconds = std::min(lookupSeconds, Seconds(t1, t2));
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["lookups_ms"] = lookupSeconds * 1e3;
    state.counters["read_ms"] = readSeconds * 1e3;
    Results()["100 000 lookups after a load / reading the index's bytes (target <= 3)"] =
        lookupSeconds / readSeconds;
}

// ---- Merge into a 512 MiB disk ----------------------------------------------------------------

struct MergeDisk {
    std::string path;
    std::vector<VFile> replaced;  // records of the loose files written before each merge
    engine::Bytes looseBytes;
};

// Fills the buffer eight bytes at a time from a generator with a fixed seed, so each run gets the
// same data. If n is not a multiple of 8, the tail is left as constructed: with n = 20 only the
// first 16 bytes are filled. The callers here pass 1 MiB, which divides evenly.
engine::Bytes RandomBytes(std::size_t n, std::uint64_t seed) {
    engine::Bytes out(n);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Builds the disk once: the count and 512 records first, then the blocks in the same order. Every
// tenth record is also kept as one to be replaced. MergeChild repeats the names, lengths and
// hashes by hand, so a change to the records here has to be made there too.
MergeDisk& MakeMergeDisk() {
    static MergeDisk disk = [] {
        MergeDisk d;
        d.path = (Dir() / "res").string();
        engine::Bytes header;
        moonport::BinaryWriter w(header);
        w.WriteInt32(static_cast<std::int32_t>(kDiskFiles));
        for (std::size_t i = 0; i < kDiskFiles; ++i) {
            VFile f;
            f.name = "bundles/b" + std::to_string(i) + ".bndlpak";
            f.len = static_cast<std::int64_t>(kFileBytes);
            f.hash = "00000000";
            f.Serialize(w);
            if (i % kReplaceEvery == 0) {
                d.replaced.push_back(f);
            }
        }
        // The record names start with bundles/, and WriteLooseFiles creates files under those
        // names, so the directory has to exist first.
        std::filesystem::create_directories(Dir() / "bundles");
        store::File out = store::File::Create(d.path);
        out.Write(header);
        engine::Bytes block = RandomBytes(kFileBytes, 1);
        for (std::size_t i = 0; i < kDiskFiles; ++i) {
            // Writes the file's number over the first 8 bytes, so no two blocks are equal although
            // a single 1 MiB buffer is reused for all of them.
            std::memcpy(block.data(), &i, sizeof i);
            out.Write(block);
        }
        out.Close();
        // Another seed than the disk's blocks, so the replacement data differs from what it
        // replaces.
        d.looseBytes = RandomBytes(kFileBytes, 2);
        return d;
    }();
    return disk;
}

void WriteLooseFiles(const MergeDisk& d) {
    for (const auto& f : d.replaced) {
        WriteAll((Dir() / f.name).string(), d.looseBytes.data(), d.looseBytes.size());
    }
}

// Loads the disk anew each time, so reading the index is part of the measured merge. Both the
// timed benchmark and the child process go through here.
void Merge(const MergeDisk& d) {
    VDisk disk;
    disk.Load(d.path);
    disk.Update(d.path, d.replaced, disk.files());
}

// Runs cp as a separate process and returns its wall time in seconds, including the start of the
// process. It returns -1 when cp cannot be started or does not exit with status 0, so callers have
// to check for a negative value.
double RunCp(const std::string& from, const std::string& to) {
    pid_t pid = 0;
    std::vector<std::string> args = {"cp", from, to};
    std::vector<char*> argv;
    for (auto& a : args) {
        // The pointers lead into the strings of args, which must neither change nor go away before
        // the spawn. The list has to end with a null pointer.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto t1 = Clock::now();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(t0, t1) : -1;
}

// Flushes data that another process wrote: fsync works on the file, not on the writer, so a
// read-only descriptor is enough. If the file cannot be opened, nothing is flushed and no error is
// reported.
void FsyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Each iteration first times cp and the flush of its copy, then removes the copy, writes the loose
// files and times the merge. Writing the loose files stays outside the timed part.
void BM_Update512MiB(benchmark::State& state) {
    MergeDisk& d = MakeMergeDisk();
    const std::string copy = (Dir() / "res-copy").string();
    const double bytes = static_cast<double>(std::filesystem::file_size(d.path));
    double mergeSeconds = 0;
    double cpSeconds = 0;
    double cpSyncSeconds = 0;
    for (auto _ : state) {
        // Each step starts with nothing dirty in the page cache, so earlier writes do not slow it.
        std::filesystem::remove(copy);
        ::sync();
        double cp = RunCp(d.path, copy);
        auto s0 = Clock::now();
        FsyncFile(copy);
        double cpSync = cp + Seconds(s0, Clock::now());
        std::filesystem::remove(copy);
        WriteLooseFiles(d);
        ::sync();
        auto t0 = Clock::now();
        Merge(d);
        auto t1 = Clock::now();
        // A failed cp gives -1, which also spoils cpSync, so this check has to come before either
        // is added to the sums.
        if (cp < 0) {
            state.SkipWithError("cp failed");
            return;
        }
        mergeSeconds += Seconds(t0, t1);
        cpSeconds += cp;
        cpSyncSeconds += cpSync;
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * n));
    state.counters["merge_s"] = mergeSeconds / n;
    state.counters["cp_s"] = cpSeconds / n;
    state.counters["cp_fsync_s"] = cpSyncSeconds / n;
    // Both sides are measured against the same disk, so the ratio of throughputs is the inverse
    // ratio of times: cp in 0.7 s and a merge in 1.0 s give 0.7.
    state.counters["vs_cp"] = cpSeconds / mergeSeconds;
    state.counters["vs_cp_fsync"] = cpSyncSeconds / mergeSeconds;
    Results()["Update of 512 MiB, 10 % replaced / cp throughput (target >= 0.7)"] = cpSeconds / mergeSeconds;
    Results()["Update of 512 MiB, 10 % replaced / cp + fsync throughput"] = cpSyncSeconds / mergeSeconds;
}

// The merge in a fresh process of its own, so its peak resident set is the merge's alone.
void BM_Update512MiBPeakMemory(benchmark::State& state) {
    MergeDisk& d = MakeMergeDisk();
    for (auto _ : state) {
        WriteLooseFiles(d);
        pid_t pid = 0;
        std::vector<std::string> args = {Self(), "--merge-child", d.path};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, Self().c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the merge process");
            return;
        }
        int status = 0;
        // wait4 reports the usage of exactly this child. getrusage for all children would give the
        // largest of them, and the cp processes would count too.
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the merge process failed");
            return;
        }
        // A reading of 65536 KiB, for example, becomes 64 MiB.
        double mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
        state.counters["peak_rss_MiB"] = mib;
        Results()["peak resident memory of the 512 MiB merge, MiB (target < 64)"] = mib;
    }
}

BENCHMARK(BM_LoadIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Lookups)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Update512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Runs once and without manual time, so the time shown also includes writing the loose files; the
// result that matters is the memory counter.
BENCHMARK(BM_Update512MiBPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rebuilds the list of replaced records from the constants instead of calling MakeMergeDisk, which
// would write a new disk and add its buffers to the peak being measured. The loose files must
// already be in place, written by the parent.
int MergeChild(const std::string& path) {
    MergeDisk d;
    d.path = path;
    for (std::size_t i = 0; i < kDiskFiles; i += kReplaceEvery) {
        VFile f;
        f.name = "bundles/b" + std::to_string(i) + ".bndlpak";
        f.len = static_cast<std::int64_t>(kFileBytes);
        f.hash = "00000000";
        d.replaced.push_back(f);
    }
    // An exception becomes exit status 1, which the parent turns into a benchmark error.
    try {
        Merge(d);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Self() = std::filesystem::canonical("/proc/self/exe").string();
    // Handled before the benchmark library sees the arguments, so the child does the merge and
    // nothing else.
    if (argc == 3 && std::string(argv[1]) == "--merge-child") {
        return MergeChild(argv[2]);
    }
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    for (const auto& [name, value] : Results()) {
        std::printf("%s: %.2f\n", name.c_str(), value);
    }
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal does not change the exit
    // status.
    std::filesystem::remove_all(Dir(), ec);
    return 0;
}
