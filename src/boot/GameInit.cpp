/*
 * Runs the start-up as one coroutine that prepares the configuration record, the update directory
 * and the resource manifest, then starts the next phase through AppFacade. Awake publishes the
 * record before Start launches StartUp, because the debug provider and the URL helpers reach it
 * through EnvConfig::Instance. Configuration arrives in layers: empty server addresses get
 * defaults first, then the channel file and the center server's answer are applied to the same
 * record, so the order of the steps decides which value wins. A failed center query or an
 * unreadable version file is logged and the sequence goes on, while a virtual disk that cannot be
 * copied ends it without a phase.
 */
#include "boot/GameInit.h"

#include <filesystem>

#include "assets/Assets.h"
#include "boot/AppFacade.h"
#include "boot/BootFiles.h"
#include "bootconfig/Defaults.h"
#include "download/HashUtility.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "updatestore/FileIO.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"
#include "util/DebugUtil.h"

namespace moonport {
namespace fs = std::filesystem;
namespace {

std::string Host(const char* key, const char* fallback) {
    return engine::BuildSettings::Get(key, fallback);
}

// The error_code overload keeps a file system error from throwing; a path that cannot be examined
// counts as missing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Removing a file that is not there is no error, and other failures are dropped, so callers can
// clean up without checking first.
void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Copies a file by URL (package files too) into a path through the request API.
std::shared_ptr<engine::Request> Copy(const std::string& from, const std::string& to) {
    return engine::Request::GetFile(from, to);
}

// Reads the resource number out of a version file. The callers wrap this in a try block and fall
// back to 0 when the file cannot be read.
int ResOf(const std::string& versionFile) {
    return Versions::GetVersionInfo(versionFile, true).Get("res");
}

}  // namespace

std::string GameInit::GetServerUrl(int netType, bool isResServer) {
    // Stands in when no record is published yet. The scheme depends on the platform alone, so both
    // sources give the same answer.
    EnvConfig probe;
    const std::string flag =
        EnvConfig::Instance != nullptr ? EnvConfig::Instance->httpFlag() : probe.httpFlag();
    using namespace defaults;
    switch (netType) {
        case 0:
            return isResServer ? flag + Host(kLanDevHostKey, kLanDevHost) + ":3019/res_test"
                               : flag + Host(kLanDevHostKey, kLanDevHost) + ":4020";
        case 1:
            return isResServer ? flag + Host(kLanStableHostKey, kLanStableHost) + ":8081/Stable"
                               : flag + Host(kLanStableHostKey, kLanStableHost) + ":3010";
        // Types 2 and 3 spell out their scheme instead of using the platform's flag, so it is the
        // same on every device.
        case 2:
            return isResServer ? "https://" + Host(kPublicTestHostKey, kPublicTestHost) + ":8080/res_test2"
                               : "http://" + Host(kPublicTestHostKey, kPublicTestHost);
        case 3:
            return isResServer
                       ? "https://" + Host(kProductionContentHostKey, kProductionContentHost) + "/res2"
                       : "https://" + Host(kProductionCenterHostKey, kProductionCenterHost) + ":9443";
        default:
            return {};
    }
}

// Types 0 to 3 share one upload address on the LAN development host, so changing that host's
// setting moves uploads for all of them; other types give an empty string.
std::string GameInit::GetUploadUrl(int netType) {
    if (netType < 0 || netType > 3) {
        return {};
    }
    EnvConfig probe;
    const std::string flag =
        EnvConfig::Instance != nullptr ? EnvConfig::Instance->httpFlag() : probe.httpFlag();
    return flag + Host(defaults::kLanDevHostKey, defaults::kLanDevHost) + ":4033";
}

void GameInit::Awake() {
    auto& app = engine::Application::Instance();
    app.runInBackground = true;
    app.neverSleep = true;
    // A plain pointer to a member of this component, so OnDestroy has to clear it before the
    // record goes away.
    EnvConfig::Instance = &config;
    // Shares the component's lifetime: scripts holding the record see it go with the component.
    EnvConfig::InstanceRef = std::shared_ptr<EnvConfig>(shared_from_this(), &config);
    // The lambda looks the record up at each call, so a later change of isDebug takes effect at
    // once, and after OnDestroy has cleared the pointer the answer is false.
    DebugUtil::SetDebugProvider(
        [] { return EnvConfig::Instance != nullptr && EnvConfig::Instance->isDebug; });
    config.loadResFromAssetBundle = true;
    config.loadLuaFromAssetBundle = true;
}

void GameInit::OnDestroy() {
    // Clears the pointer only while it still names this record; if another GameInit has published
    // its own since, that one stays in place.
    if (EnvConfig::Instance == &config) {
        EnvConfig::Instance = nullptr;
    }
}

void GameInit::Start() {
    startRoutine = StartRoutine(StartUp().Named("GameInit.StartUp"));
}

void GameInit::ReadConfig(const std::string& desFileName) {
    // The qualified name is needed: a plain ReadConfig would find this member function instead of
    // the free one. The callback finds the on-screen console by its type name among the components
    // of the same object, comparing text rather than pointers.
    moonport::ReadConfig(config, desFileName, [this](bool enabled) {
        for (auto& c : gameObject()->components()) {
            if (std::string_view(c->TypeName()) == "OutLog") {
                c->SetEnabled(enabled);
            }
        }
    });
}

// Does nothing when reporting is switched off or the id is blank. An exception from the bridge is
// logged and goes no further, so crash reporting cannot stop the start-up.
void GameInit::BuglyInit() {
    if (!config.isOpenBugly) {
        return;
    }
    std::string id = config.buglyAndroidId;
    // Taking unsigned char matters: std::isspace has undefined behavior for a negative char value.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    id.erase(id.begin(), std::find_if(id.begin(), id.end(), notSpace));
    // base() turns the reverse position into the one just after the last non-space character. For
    // " ab " the first erase leaves "ab ", the search from the end stops at 'b', and the final
    // space is erased. An all-blank id is already empty here.
    id.erase(std::find_if(id.rbegin(), id.rend(), notSpace).base(), id.end());
    if (id.empty()) {
        return;
    }
    try {
        if (buglyInit) {
            // The values are matched to BuglyInitArgs by position, so its field order must not
            // change without this line. The package number, as text, serves as the channel.
            buglyInit(BuglyInitArgs{std::to_string(config.package), false, true, id, false, 0});
        }
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("Bugly Init Error：") + e.what());
    }
}

engine::Routine GameInit::StartUp() {
    // 1. paths of the asset manager
    Assets::Initialize();
    // Both paths are joined to file names by plain concatenation throughout, so they must end with
    // a separator.
    const std::string base = Assets::basePath;
    const std::string update = Assets::updatePath;

    // 2. desktop builds run on their packaged resources
    if (PlatformUtility::IsWindows()) {
        // With both checkVersion and enableVFS off, step 11 takes its last branch, unless
        // configuration read later turns one of them on again.
        config.checkVersion = false;
        config.enableVFS = false;
        config.loadAssetBundleFromCDN = false;
    }

    // 3. default servers
    if (config.centerServerUrl.empty()) {
        // Only an empty address is filled in, so one set in the scene wins over the server type.
        config.centerServerUrl = GetServerUrl(static_cast<int>(centerServerType), false);
    }
    if (config.resServerUrl.empty()) {
        // The slash is required, because EnvConfig::cdnUrl appends the platform name directly to
        // this address.
        config.resServerUrl = GetServerUrl(static_cast<int>(resServerType), true) + "/";
    }
    if (config.uploadUrl.empty()) {
        config.uploadUrl = GetUploadUrl(static_cast<int>(resServerType));
    }

    // 4. first-start index and packs
    if (config.initGameRes) {
        const std::string index = res::HashUtility::GetHashName("index");
        // The index in the update directory decides whether anything is copied: when it exists,
        // the 19 numbered packs are left alone too.
        if (!Exists(update + index)) {
            co_await Copy(base + index, update + index);
            for (int i = 1; i <= 19; ++i) {
                // Packs are stored under the hash of their number written as text, "1" to "19",
                // and are copied one after another.
                const std::string name = res::HashUtility::GetHashName(std::to_string(i));
                co_await Copy(base + name, update + name);
            }
        }
        try {
            // Runs on each start with initGameRes, not just after a copy.
            Versions::InitGameRes(update);
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("[Boot] Failed to read the first-start index '") + update + index +
                               "': " + e.what());
        }
    }

    // 5. shaders and the audio manager
    if (preloadShader) {
        preloadShader();
    }
    {
        auto* audio = engine::GameObject::Create("AudioManager");
        // Keeps the audio object alive when the first scene is unloaded.
        engine::DontDestroyOnLoad(audio);
        if (addAudioManager) {
            addAudioManager(audio);
        }
    }

    // 6. the channel file
    if (!config.initGameRes) {
        // The channel file is copied out of the package first, since ReadConfig takes a file
        // system path. A failed copy is logged as information only, and the record keeps its
        // values.
        auto request = engine::Request::GetFile(base + "sdkConfig.txt", update + "sdkConfig.txt", {},
                                                store::ControlFileLimit());
        co_await request;
        if (request->error().empty()) {
            ReadConfig(update + "sdkConfig.txt");
        } else {
            engine::Log::Info(request->error() + ": " + request->url());
        }
    }

    // 7. client configuration from the center server (none for a game without one)
    if (config.centerServerUrl.empty()) {
        engine::Log::Info(
            "[Boot] No center server configured (centerServerUrl is empty): the client configuration "
            "keeps the scene's values.");
    } else {
        // The fallback "1.3.0" goes into the query alone; config.version stays empty.
        engine::FormFields fields = {{"func", "baseClientConfig"},
                                     {"package", std::to_string(config.package)},
                                     {"v", config.version.empty() ? std::string("1.3.0") : config.version}};
        // Capped: an answer that never ends is a failed query, not a process out of memory.
        auto request = engine::Request::PostForm(config.centerServerUrl + "/connector/client",
                                                 std::move(fields), {}, store::ControlFileLimit());
        co_await request;
        if (request->error().empty()) {
            config.extraParam = request->text();
            engine::Log::Info(config.extraParam);
            // The view passed here points into config.extraParam, so the parser must not assign
            // that field while it reads.
            ApplyClientConfig(config, config.extraParam);
        } else {
            engine::Log::Error("Get Client Data Error!!! " + request->error());
        }
    }

    // 8. crash reports
    BuglyInit();

    // 9./10. version preparation
    if (config.enableHDR != 0) {
        // A nonzero enableHDR skips all version preparation and also keeps step 11 out of the
        // update branch.
        config.checkVersion = false;
    } else {
        const std::string folder = update + config.version + "/";
        if (!config.initGameRes) {
            auto request = engine::Request::GetFile(base + "version", update + "version.tmp", {},
                                                    store::ControlFileLimit());
            co_await request;
            int packaged = 0;
            if (request->error().empty()) {
                try {
                    packaged = ResOf(update + "version.tmp");
                } catch (const std::exception& e) {
                    engine::Log::Error(std::string("[Boot] Failed to read '") + update +
                                       "version.tmp': " + e.what());
                }
            }
            bool hasBase = Exists(update + "version.base");
            int installed = 0;
            if (hasBase) {
                try {
                    installed = ResOf(update + "version.base");
                } catch (const std::exception& e) {
                    engine::Log::Error(std::string("[Boot] Failed to read '") + update +
                                       "version.base': " + e.what());
                }
            }
            // The package's manifest is copied when no base version exists or the package is
            // newer: installed 12 against packaged 15 copies, 15 against 15 does not. An
            // unreadable base counts as 0 and so loses to any positive packaged number.
            if (!(hasBase && installed >= packaged)) {
                auto copied = Copy(base + Assets::ManifestAbName, update + Assets::ManifestAbName);
                co_await copied;
                if (copied->error().empty()) {
                    // Until the update adopts the package's list, the installed list describes
                    // the manifest that was there (an app upgrade).
                    try {
                        InstalledCheck::Forget(update, Assets::ManifestAbName);
                    } catch (const std::exception& e) {
                        engine::Log::Error(e.what());
                    }
                }
            }
            RemoveFile(update + "version.tmp");
        } else if (!fs::is_directory(folder)) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            const std::string zipName = res::HashUtility::GetHashName("need_rename2");
            auto request = Copy(base + zipName, folder + zipName);
            co_await request;
            if (request->error().empty()) {
                try {
                    // The folder already ends with a slash, as UnZipFile requires of its output
                    // path.
                    UnZipFile(folder + zipName, folder);
                } catch (const std::exception& e) {
                    engine::Log::Error(std::string("[Boot] Failed to extract '") + folder + zipName +
                                       "': " + e.what());
                }
            }
            RemoveFile(folder + zipName);
            // With initGameRes the channel file comes from the version's folder, so it is applied
            // after the center server's answer and after BuglyInit.
            ReadConfig(folder + "sdkConfig.txt");
        } else {
            ReadConfig(folder + "sdkConfig.txt");
        }
    }

    // 11. enter the update or the game phase
    if (config.checkVersion) {
        co_await Assets::InitManifest(false);
        AppFacade::Instance().StartUp(true);
    } else if (config.enableVFS) {
        const std::string disk = update + "res";
        // A damaged disk is dropped and copied again below; a disk that loaded is not read again.
        const bool loaded = Versions::LoadDiskOrReset(disk);
        // A disk file that exists but did not load is not copied over; it gets one more attempt at
        // LoadDisk below.
        if (!loaded && !Exists(disk)) {
            // No update follows to bring a disk: one that cannot be written waits at the storage
            // dialog for a retry (or the player's quit), never a silent end.
            auto copy = std::make_shared<PackageDiskCopy>();
            // The routine itself returns no value, so the outcome and the failure text come back
            // through the shared record.
            engine::Routine copying = copyPackageDisk(base + "res", disk, copy);
            co_await copying;
            // The player's refusal ends the routine quietly, with no error logged and no call to
            // startUpStopped.
            if (copy->outcome == PackageDiskCopy::Outcome::Declined) {
                co_return;
            }
            if (copy->outcome != PackageDiskCopy::Outcome::Copied) {
                engine::Log::Error("[Boot] Failed to copy the package's virtual disk '" + base +
                                   "res': " + copy->failure + ".");
                if (startUpStopped) {
                    startUpStopped("the virtual disk could not be copied: " + copy->failure);
                }
                co_return;
            }
        }
        if (!loaded) {
            try {
                // Opens the disk just copied. A failure is logged, and the manifest and the game
                // phase still follow.
                Versions::LoadDisk(disk);
            } catch (const std::exception& e) {
                engine::Log::Error(std::string("[Boot] Failed to open the virtual disk '") + disk +
                                   "': " + e.what());
            }
        }
        co_await Assets::InitManifest(false);
        AppFacade::Instance().StartUp(false);
    } else {
        co_await Assets::InitManifest(false);
        AppFacade::Instance().StartUp(false);
    }
}

}  // namespace moonport
