// Shared set-up of the download tests: a loopback content server over a temporary directory,
// an update directory, published files with their CRC-32, and queues on named scene objects.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "download/DownloadDefaults.h"
#include "download/Downloader.h"
#include "download/HashUtility.h"
#include "download/Hooks.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"

namespace moonport::test {

// Gives each download test its own directories and HTTP server, plus helpers to drive a queue
// against them. Publish writes random content to the server's directory and keeps a copy in
// content_, from which Hash, Size and Installed take what they expect; a file therefore has to be
// published before Add can queue it. A test then starts the queue, RunQueue pumps frames until it
// stops, and Ranges tells what the server was asked for. The download hooks are global, so they
// are reset on both sides of each test.
class DownloadTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        DownloadHooks::Reset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep tests that run in parallel processes out of each
        // other's files.
        root_ = std::filesystem::temp_directory_path() /
                ("mp_download_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "server");
        std::filesystem::create_directories(root_ / "update");
        server_ = std::make_unique<HttpTestServer>(root_ / "server");
    }

    void TearDown() override {
        EngineTest::TearDown();  // destroys the queues and their transfers first
        server_.reset();
        // Hooks set by a test often capture its locals by reference, and those are gone by now.
        DownloadHooks::Reset();
        engine::BuildSettings::Clear();
        std::filesystem::remove_all(root_);
    }

    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each
    // run.
    static engine::Bytes RandomBytes(std::size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        engine::Bytes out(n);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(rng());
        }
        return out;
    }

    static void WriteFile(const std::filesystem::path& path, engine::ByteView bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static engine::Bytes ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return engine::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Puts a file of `size` random bytes on the server and remembers its content and CRC-32.
    const engine::Bytes& Publish(const std::string& name, std::size_t size) {
        // The right side is evaluated before the entry is inserted: the first file gets seed 1,
        // the second seed 2, so their contents differ. Map entries do not move, so the returned
        // reference survives later calls with other names.
        auto& bytes = content_[name] = RandomBytes(size, static_cast<unsigned>(content_.size() + 1));
        WriteFile(root_ / "server" / name, bytes);
        return bytes;
    }
    // Throws std::out_of_range for a name that was not published.
    std::string Hash(const std::string& name) { return res::HashUtility::GetCRC32Hash(content_.at(name)); }
    std::int64_t Size(const std::string& name) { return static_cast<std::int64_t>(content_.at(name).size()); }

    std::string SavePath(const std::string& name) const { return (root_ / "update" / name).string(); }
    std::string TempPath(const std::string& name) const { return SavePath(name) + ".tmp"; }
    bool Installed(const std::string& name) {
        // A missing file reads as empty, so without the existence test an empty published file
        // would count as installed.
        return std::filesystem::exists(SavePath(name)) && ReadFile(SavePath(name)) == content_.at(name);
    }

    Downloader* MakeQueue(const char* objectName = Downloader::kObjectName) {
        return engine::GameObject::Create(objectName)->AddComponent<Downloader>();
    }
    void Add(Downloader* queue, const std::string& name) {
        queue->AddDownload(server_->url(name), name, SavePath(name), Hash(name), Size(name));
    }
    // Runs frames until the queue has ended (or the frame bound is hit).
    bool RunQueue(Downloader* queue) {
        return RunUntil([queue] { return !queue->isRunning(); }, kIoFrames);
    }
    std::vector<std::string> Ranges(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& request : server_->requests(name)) {
            out.push_back(request.range);
        }
        return out;
    }

    std::filesystem::path root_;
    std::unique_ptr<HttpTestServer> server_;
    std::map<std::string, engine::Bytes> content_;
};

}  // namespace moonport::test
