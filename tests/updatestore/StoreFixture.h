// A fixture for the update store tests: a fresh temporary directory per test, removed after,
// the process-wide update state reset around each test, and helpers that write real files.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "download/HashUtility.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Bytes.h"
#include "support/EngineFixture.h"
#include "support/TestData.h"
#include "updatestore/Hooks.h"
#include "updatestore/VFile.h"
#include "updatestore/Versions.h"

namespace moonport::test {

// Gives a test its own directory on the real file system and clean process-wide update state.
// SetUp makes the directory and resets Versions and StoreHooks; TearDown resets them again, clears
// the build settings and deletes the tree. Writing helpers take names relative to that directory,
// while the reading ones take full paths, so a name goes through P first. Record and Loose build
// the VFile entries that describe such files.
class StoreTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Static, so it counts across the tests of one process (0, 1, 2, ...); the process id and
        // random number keep parallel or repeated runs apart.
        static std::atomic<int> serial{0};
        std::random_device rd;
        dir_ =
            std::filesystem::temp_directory_path() / ("moonport-store-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(serial++) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // The trailing slash lets P join by plain concatenation.
        root_ = dir_.string() + "/";
        Versions::Reset();
        StoreHooks::Reset();
    }
    void TearDown() override {
        Versions::Reset();
        StoreHooks::Reset();
        engine::BuildSettings::Clear();
        // With an error code, a failed removal does not throw, and the base TearDown below still
        // runs.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        EngineTest::TearDown();
    }

    // A path inside the test directory.
    std::string P(const std::string& name) const { return root_ + name; }

    // Creates missing parent directories and replaces an existing file. The stream closes on
    // return, so a Read right after it sees the written bytes.
    void Write(const std::string& name, engine::ByteView bytes) const {
        std::filesystem::path path = P(name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, std::string_view text) const {
        Write(name, engine::AsBytes(text));
    }

    // A missing file reads as empty, the same as a file of zero bytes; use Exists to tell them
    // apart.
    static engine::Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return engine::Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static std::string ReadText(const std::string& path) { return engine::ToText(Read(path)); }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // Distinct bytes for a named file of `len` bytes.
    static engine::Bytes Content(const std::string& seed, std::size_t len) {
        // The qualification is needed: a plain Content would find this member and call itself
        // without end.
        return test::Content(seed, len);
    }

    // Touches no file, so a test can describe one that is absent or differs from its record; the
    // hash stays empty unless given.
    static VFile Record(std::string name, std::int64_t len, std::string hash = {},
                        UpdateType type = UpdateType::builtIn) {
        VFile f;
        f.name = std::move(name);
        f.len = len;
        f.hash = std::move(hash);
        f.updateType = type;
        return f;
    }
    // Writes a loose file with its record (hash is the real CRC-32).
    VFile Loose(const std::string& name, const engine::Bytes& bytes,
                UpdateType type = UpdateType::builtIn) const {
        // Length and CRC-32 come from the same bytes that are written, so the record is true to
        // the file until one of them changes.
        Write(name, bytes);
        return Record(name, static_cast<std::int64_t>(bytes.size()), res::HashUtility::GetCRC32Hash(bytes),
                      type);
    }

    // Files in the test directory, relative, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            if (e.is_regular_file()) {
                out.push_back(std::filesystem::relative(e.path(), dir_).generic_string());
            }
        }
        // Directory iteration has no set order; sorting lets a test compare the result with a
        // fixed list. Empty directories do not appear, and paths use forward slashes.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path dir_;
    std::string root_;
};

}  // namespace moonport::test
