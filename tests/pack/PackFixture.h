// A small content source on disk (scripts of three families, nested bundle folders with a
// dependency, a picture, a layout, audio, an extra file, a patch chunk and a raw file), and the
// helpers the content-build tests share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "assets/Assets.h"
#include "download/HashUtility.h"
#include "engine/content/SilentOgg.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Bytes.h"
#include "pack/ContentBuild.h"
#include "updatestore/Hooks.h"
#include "updatestore/Versions.h"

namespace moonport::pack::test {

namespace fs = std::filesystem;

// An 8x8 RGBA picture.
inline const engine::Bytes kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xc4, 0x0f, 0xbe,
    0x8b, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x5e, 0x63, 0xb4, 0x39, 0x11, 0xf5,
    0x9f, 0x01, 0x0f, 0x60, 0x62, 0x20, 0x00, 0x86, 0x87, 0x02, 0x00, 0x72, 0x78, 0x02, 0x6d, 0xa4,
    0x88, 0xab, 0x6f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

inline constexpr const char* kRules =
    "# test bundles\n"
    "assets/ui/update        builtIn      deps=assets/ui/atlas\n"
    "assets/ui/update/later  update\n"
    "\n"
    "Assets/UI/Atlas         builtIn      manifest=art\n"
    "assets/music            laterUpdate  manifest=unres\n"
    "lua/game                update\n";

inline constexpr const char* kLayout =
    R"({"name": "Box", "children": [{"name": "bg", "children": [{"name": "titleTxt"}]}]})";

// Gives each test its own root_ with a freshly written source tree in it. Nothing is built here: a
// test adjusts the source or the options and calls ContentBuild::Pack itself.
class PackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's full name keep test processes running side by side out of
        // each other's folders.
        root_ = fs::temp_directory_path() / ("moonport-pack-" + std::to_string(::getpid()) + "-" +
                                             info->test_suite_name() + "-" + info->name());
        // A run that was killed never reached TearDown, and process ids are reused, so an old
        // folder may still be here.
        fs::remove_all(root_);
        src_ = root_ / "src";
        out_ = root_ / "out";
        WriteTree(src_);
        ResetState();
    }

    void TearDown() override {
        // The hooks set by a test return paths below root_, so they are dropped along with the
        // folder.
        ResetState();
        fs::remove_all(root_);
    }

    // Puts the process-wide state of the client classes back to its defaults. The build settings
    // are cleared before HashUtility reloads, so that it does not pick up the values of a test's
    // key file again.
    static void ResetState() {
        Versions::Reset();
        StoreHooks::Reset();
        Assets::Reset();
        engine::BuildSettings::Clear();
        res::HashUtility::ReloadSettings();
    }

    static void Write(const fs::path& file, std::string_view text) { Write(file, engine::AsBytes(text)); }
    static void Write(const fs::path& file, engine::ByteView bytes) {
        // Lets a test write into a folder that is not there yet.
        fs::create_directories(file.parent_path());
        // Truncation lets a test replace a valid file with a broken one under the same name.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Only adds and overwrites. A caller that wants the plain tree back has to remove src first,
    // or files added since the last call stay in it.
    static void WriteTree(const fs::path& src) {
        Write(src / "bundles.txt", kRules);
        Write(src / "Lua/Core/UI/Window.lua", "return { name = 'window' }\n");
        Write(src / "Lua/Core/Log.lua", "local Log = {}\nreturn Log\n");
        Write(src / "Lua/Game/Game.lua", "local W = require 'Core.UI.Window'\nGame = {}\nreturn Game\n");
        Write(src / "Lua/Config/lang.txt", "903=Update\n905=Cancel\n");
        Write(src / "Assets/UI/Update/Box.prefab", kLayout);
        Write(src / "Assets/UI/Update/Icon.PNG", kPng);
        Write(src / "Assets/UI/Update/later/notes.txt", "later\n");
        Write(src / "Assets/UI/Atlas/bar.png", kPng);
        Write(src / "Assets/Music/title.ogg", engine::SilentOgg::Encode(1, 8000, 2000));
        Write(src / "Extra/bg.png", kPng);
        Write(src / "Patch/01_fix.lua", "PatchApplied = true\n");
        Write(src / "Raw/sdkConfig.txt", "channel=nosdk\npackage=1\n");
    }

    // The two versions differ on purpose in value, 2 and 3, so that reading one in place of the
    // other shows up in a test.
    PackOptions Options(const fs::path& out) const {
        PackOptions options;
        options.source = src_;
        options.output = out;
        options.resVersion = 2;
        options.dllVersion = 3;
        options.package = 1;
        return options;
    }

    // Every file below dir: relative path -> bytes.
    static std::map<std::string, engine::Bytes> Snapshot(const fs::path& dir) {
        // The map is sorted by path, so two snapshots compare equal whatever order the file system
        // lists the files in.
        std::map<std::string, engine::Bytes> files;
        // The iterator would throw on a missing folder. A missing folder and an empty one
        // therefore give the same result, and a test that cares has to ask fs::exists.
        if (!fs::exists(dir)) {
            return files;
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                // Paths are relative to dir, which makes trees under different roots comparable.
                // Empty folders leave no trace.
                files[fs::relative(entry.path(), dir).generic_string()] =
                    engine::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return files;
    }

    // Entries next to the output that a build left behind (staging or retired folders).
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        // Looks at the direct children of root_ only; src and out do not start with a dot and are
        // not counted.
        for (const auto& entry : fs::directory_iterator(root_)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                names.push_back(name);
            }
        }
        return names;
    }

    fs::path root_;
    fs::path src_;
    // Not created by SetUp, so a test can tell whether a build made it.
    fs::path out_;
};

// The bundles a build of the fixture's tree lists in "ver", in order.
inline const std::vector<std::string> kBundles = {"artresmanifest.bndlpak",
                                                  "assets/music.bndlpak",
                                                  "assets/ui/atlas.bndlpak",
                                                  "assets/ui/update.bndlpak",
                                                  "assets/ui/update/later.bndlpak",
                                                  "lua/config.bndlpak",
                                                  "lua/core.bndlpak",
                                                  "lua/game.bndlpak",
                                                  "manifest.bndlpak",
                                                  "unresmanifest.bndlpak"};

}  // namespace moonport::pack::test
