// Fixture for the update manager: package, data and content directories (the content served on
// loopback), the message box answered by its responder, reachability under test control.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "bootconfig/EnvConfig.h"
#include "download/Downloader.h"
#include "download/HashUtility.h"
#include "download/Hooks.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/BundleFile.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/ScriptHost.h"
#include "engine/io/Request.h"
#include "engine/loop/FrameLoop.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/NotificationRecorder.h"
#include "support/TestData.h"
#include "ui/Localization.h"
#include "ui/MessageBox.h"
#include "update/IUpdater.h"
#include "update/PatchRuntime.h"
#include "update/UpdateHooks.h"
#include "update/VersionManager.h"
#include "updatestore/Hooks.h"
#include "updatestore/VDisk.h"
#include "updatestore/Versions.h"

namespace moonport::test {

class RecordingListener : public IUpdater {
  public:
    void OnStart() override { ++starts; }
    void OnMessage(const std::string& msg) override { messages.push_back(msg); }
    void OnProgress(float p) override { progress.push_back(p); }
    void OnVersion(const std::string& ver) override { versions.push_back(ver); }
    void OnClear() override {}

    int starts = 0;
    std::vector<std::string> messages;
    std::vector<float> progress;
    std::vector<std::string> versions;
};

// One file of a release: its name, bytes and delivery class.
struct Bundle {
    std::string name;
    engine::Bytes bytes;
    UpdateType type = UpdateType::builtIn;
};

// A resource release: its versions and files.
struct Release {
    std::int32_t res = 0;
    std::int32_t dll = 0;
    std::vector<Bundle> bundles;
};

// The release pair most update tests move between: version 1 (in the package) holds ui/a, ui/b
// and c; version 2 (on the server) keeps ui/a and c, changes ui/b and adds d.
inline Release ReleaseV1() {
    return {1,
            1,
            {{"ui/a.bndlpak", Content("a1", 1000)},
             {"ui/b.bndlpak", Content("b1", 1500)},
             {"c.bndlpak", Content("c1", 800)}}};
}

inline Release ReleaseV2() {
    return {2,
            1,
            {{"ui/a.bndlpak", Content("a1", 1000)},
             {"ui/b.bndlpak", Content("b2", 1700)},
             {"c.bndlpak", Content("c1", 800)},
             {"d.bndlpak", Content("d2", 1200)}}};
}

// `release` without the files named.
inline Release Without(Release release, std::initializer_list<std::string_view> names) {
    std::erase_if(release.bundles, [&](const Bundle& b) {
        return std::find(names.begin(), names.end(), b.name) != names.end();
    });
    return release;
}

class UpdateMachineTest : public EngineTest {
  protected:
    static constexpr const char* kLang =
        "901 = List loaded\n"
        "902 = Download {0}?\n"
        "903 = Update\n"
        "904 = Download\n"
        "905 = Quit\n"
        "906 = Checking versions\n"
        "907 = Retry\n"
        "908 = Cannot read the versions: {0} ({1})\n"
        "909 = Server versions read\n"
        "910 = Local versions read\n"
        "911 = Package version missing\n"
        "912 = Fetching the list\n"
        "913 = Cannot read the list: {0}\n"
        "917 = Update complete\n"
        "918 = Recorded {0} = {1}\n"
        "919 = Network lost\n"
        "920 = Try again\n"
        "921 = {0} of {1} at {2}\n"
        "922 = Reset\n"
        "925 = Copying\n"
        "926 = Cannot install: {0}\n"
        "927 = Not enough storage: {0} needed, {1} free\n"
        "928 = Damaged files are fetched again: {0}\n"
        "929 = The update did not finish: {0}\n";

    void SetUp() override {
        EngineTest::SetUp();
        static std::atomic<int> serial{0};
        std::random_device rd;
        dir_ =
            std::filesystem::temp_directory_path() / ("moonport-update-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(serial++) + "-" + std::to_string(rd()));
        package_ = dir_.string() + "/package/";
        data_ = dir_.string() + "/data/";
        cdn_ = dir_.string() + "/server/Android/";
        for (const auto& d : {package_, data_, cdn_}) {
            std::filesystem::create_directories(d);
        }
        server_ = std::make_unique<HttpTestServer>(dir_ / "server");

        env_ = std::make_unique<EnvConfig>();
        env_->checkVersion = true;
        env_->enableVFS = true;
        env_->package = 7;
        env_->resServerUrl = server_->url();
        EnvConfig::Instance = env_.get();
        WriteManifests();
        ResetProcessState();

        engine::RegisterUiComponents();
        MessageBox::SetTemplate(nlohmann::json::parse(kBoxLayout));
        MessageBox::responder = [this](MessageBox& box) -> std::optional<MessageBox::EventId> {
            boxes_.push_back({box.title, box.content, box.okText, box.noText, box.shared_from_this()});
            return answer_ ? answer_(box) : std::optional<MessageBox::EventId>(MessageBox::EventId::Ok);
        };
        app().SetReachabilityProvider([this] { return reachability_; });
        engine::ScriptHost::Install(&scripts_);
    }

    void TearDown() override {
        engine::AsyncOperation::AbortAll();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        engine::Request::Shutdown();
        engine::ScriptHost::Install(nullptr);
        MessageBox::responder = nullptr;
        MessageBox::Dispose();
        MessageBox::ClearTemplate();
        app().SetReachabilityProvider(nullptr);
        EngineTest::TearDown();
        ResetProcessState(false);
        StoreHooks::Reset();
        DownloadHooks::Reset();
        EnvConfig::Instance = nullptr;
        Assets::Reset();
        engine::BuildSettings::Clear();
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // What a new process starts with (the data directory and the server stay).
    void ResetProcessState(bool start = true) {
        engine::AsyncOperation::AbortAll();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        Assets::Reset();
        Versions::Reset();
        PatchRuntime::Reset();
        Localization::Reset();
        Localization::loadFunction = [](const std::string& name) -> std::optional<engine::Bytes> {
            if (name != "lang") {
                return std::nullopt;
            }
            std::string_view text(kLang);
            return engine::Bytes(text.begin(), text.end());
        };
        VersionManager::hasCopy = false;
        VersionManager::startGamePhase = [this] { ++gameStarts_; };
        VersionManager::showUpdateWindow = nullptr;
        MessageBox::Dispose();
        if (start) {
            Assets::basePath = package_;
            Assets::updatePath = data_;
            Assets::Initialize();
        }
        ConnectUpdateHooks();
    }

    // The package's three manifest bundles (empty manifests: this update loads no assets).
    void WriteManifests() const {
        const std::string bundles[3] = {Assets::ArtResManifestAbName, Assets::UnResManifestAbName,
                                        Assets::ManifestAbName};
        const std::string assets[3] = {Assets::ArtResManifestBin, Assets::UnResManifestBin,
                                       Assets::ManifestBin};
        for (int i = 0; i < 3; ++i) {
            engine::BundleWriter writer;
            writer.Add(assets[i], "TextAsset", Manifest{}.ToBytes());
            writer.WriteFile(package_ + bundles[i]);
        }
    }

    // Ends the running "process" and starts a fresh one on the same directories.
    VersionManager* Relaunch() {
        engine::Request::Shutdown();
        MessageBox::Dispose();
        engine::FrameLoop::Reset();
        ResetProcessState();
        gameStarts_ = 0;
        boxes_.clear();
        listener_ = RecordingListener{};
        scripts_.notifications.clear();
        server_->ClearLog();
        return StartManager();
    }

    VersionManager* StartManager() {
        engine::GameObject* owner = engine::GameObject::Create("GameManager");
        engine::DontDestroyOnLoad(owner);
        auto* manager = owner->AddComponent<VersionManager>();
        manager->listener = &listener_;
        manager_ = manager;
        return manager;
    }

    // Runs frames until the update phase is over: the game started and the watcher is gone.
    bool RunUpdate(int maxFrames = 20000) {
        return RunUntil(
            [this] { return gameStarts_ > 0 && manager_ != nullptr && manager_->monitor() == nullptr; },
            maxFrames);
    }

    // ---- content ------------------------------------------------------------------------------

    static void Write(const std::string& path, engine::ByteView bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void WriteText(const std::string& path, std::string_view text) {
        Write(path, engine::AsBytes(text));
    }
    static engine::Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return engine::Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // Writes a release the way the content build does: the loose files, the disk "res" and its
    // list "ver", and the version file.
    static void WriteRelease(const std::string& dir, const Release& release) {
        std::vector<std::string> names;
        for (const auto& b : release.bundles) {
            Write(dir + b.name, b.bytes);
            Versions::updateTypeList[b.name] = static_cast<std::int32_t>(b.type);
            names.push_back(b.name);
        }
        Versions::BuildVersions(dir, names, release.res);
        Versions::updateTypeList.clear();
        VersionInfo info;
        info.Set("res", release.res);
        info.Set("dll", release.dll);
        Versions::UpdateVersionInfo(info, dir);
    }

    static std::string Crc(const engine::Bytes& bytes) { return res::HashUtility::GetCRC32Hash(bytes); }

    // The request path of a content-server file (the address has two slashes before the name).
    static std::string ServerPath(const std::string& name) { return "/Android//" + name; }
    int Requests(const std::string& name) const {
        return static_cast<int>(server_->requests(ServerPath(name)).size());
    }

    // The installed list as records by name.
    std::map<std::string, VFile> InstalledList() const {
        std::map<std::string, VFile> out;
        for (auto& f : Versions::LoadVer(data_ + "ver")) {
            out[f.name] = f;
        }
        return out;
    }
    VersionInfo InstalledVersion() const { return Versions::GetVersionInfo(data_ + "version", true); }

    // The bytes of a file as installed: from the data directory's disk, else its loose copy.
    std::optional<engine::Bytes> InstalledBytes(const std::string& name) const {
        VDisk disk;
        if (disk.Load(data_ + "res")) {
            if (auto entry = disk.GetFile(name)) {
                return disk.ReadBytes(*entry);
            }
        }
        if (Exists(data_ + name)) {
            return Read(data_ + name);
        }
        return std::nullopt;
    }

    // Where the game reads a listed file from: a loose file in the data directory, else (with the
    // disk on) the data directory's disk, else the package's loose file.
    std::optional<engine::Bytes> ResolvedBytes(const std::string& name) const {
        if (Exists(data_ + name)) {
            return Read(data_ + name);
        }
        if (env_->enableVFS) {
            VDisk disk;
            if (disk.Load(data_ + "res")) {
                if (auto entry = disk.GetFile(name)) {
                    return disk.ReadBytes(*entry);
                }
            }
        }
        if (Exists(package_ + name)) {
            return Read(package_ + name);
        }
        return std::nullopt;
    }

    // The installation is true to its bytes: every record from 1 on of the installed list reads
    // back with exactly its length and CRC-32, unless it is a deferred file still marked pending.
    void ExpectListTrueToBytes() const {
        if (!Exists(data_ + "ver")) {
            return;
        }
        const auto list = Versions::LoadVer(data_ + "ver");
        for (std::size_t i = 1; i < list.size(); ++i) {
            const VFile& r = list[i];
            if (r.updateType == UpdateType::laterUpdate && Versions::HasMarker(data_, r.name)) {
                continue;
            }
            auto bytes = ResolvedBytes(r.name);
            if (!bytes) {
                ADD_FAILURE() << r.name << " is listed but not installed";
                continue;
            }
            EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), r.len) << r.name;
            EXPECT_EQ(Crc(*bytes), r.hash) << r.name;
        }
    }

    // The server's version `res` with its file records (record 0, the disk's own, and the list's
    // version field are not compared: a flip there changes no installed file).
    void ExpectServerRecordsInstalled(std::int32_t res) const {
        EXPECT_EQ(InstalledVersion().Get("res"), res);
        auto installed = Versions::LoadVer(data_ + "ver");
        auto served = Versions::LoadVer(cdn_ + "ver");
        ASSERT_FALSE(installed.empty());
        installed.erase(installed.begin());
        served.erase(served.begin());
        EXPECT_EQ(installed, served);
        ExpectListTrueToBytes();
    }

    // A box as it was shown (boxes are reused, so the box itself may show something else now).
    struct Shown {
        std::string title;
        std::string content;
        std::string okText;
        std::string noText;
        std::shared_ptr<MessageBox> box;
    };
    std::vector<Shown> BoxesWith(const std::string& content) const {
        std::vector<Shown> out;
        for (const auto& box : boxes_) {
            if (box.content.find(content) != std::string::npos) {
                out.push_back(box);
            }
        }
        return out;
    }

    static constexpr const char* kBoxLayout = R"({
      "name": "MessageBox",
      "children": [ { "name": "bg", "children": [
        { "name": "titleTxt", "components": [ { "type": "Text" } ] },
        { "name": "panelList", "children": [
          { "name": "content", "components": [ { "type": "Text" } ] },
          { "name": "okBtn", "components": [ { "type": "Button" } ],
            "children": [ { "name": "Text", "components": [ { "type": "Text" } ] } ] },
          { "name": "cancelBtn", "components": [ { "type": "Button" } ],
            "children": [ { "name": "Text", "components": [ { "type": "Text" } ] } ] } ] } ] } ]
    })";

    std::filesystem::path dir_;
    std::string package_;
    std::string data_;
    std::string cdn_;
    std::unique_ptr<HttpTestServer> server_;
    std::unique_ptr<EnvConfig> env_;
    RecordingListener listener_;
    NotificationRecorder scripts_;
    VersionManager* manager_ = nullptr;
    int gameStarts_ = 0;
    int reachability_ = 2;
    // Answers a shown box; empty answers OK. Returning nothing leaves the box open.
    std::function<std::optional<MessageBox::EventId>(MessageBox& box)> answer_;
    std::vector<Shown> boxes_;
};

// The update from the package's release to the server's, run with the virtual disk on and off.
class ReleaseUpdateTest : public UpdateMachineTest, public ::testing::WithParamInterface<bool> {
  protected:
    void InstallReleases(const Release& packaged, const Release& served) {
        env_->enableVFS = GetParam();
        WriteRelease(package_, packaged);
        WriteRelease(cdn_, served);
    }
};

}  // namespace moonport::test
