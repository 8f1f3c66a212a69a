// Bad content sources and outputs: the build names the file and what is wrong, and leaves the
// output as it was.
#include <gtest/gtest.h>

#include <functional>

#include "PackFixture.h"
#include "pack/BundleRules.h"
#include "pack/PackError.h"
#include "support/EngineFixture.h"

namespace moonport::pack::test {
namespace {

// One way to spoil the fixture's tree, with the text the resulting PackError must hold.
struct BadSource {
    const char* name;
    // Called with the source root right after WriteTree, so a case describes only its difference
    // from a good tree.
    std::function<void(const fs::path& src)> spoil;
    std::vector<std::string> message;  // fragments the error names
};

class PackInputTest : public PackTest {};

// Builds a good output once, then runs each case against it: restore the source, spoil it, build
// into the same folder, check the error and compare the output with the first snapshot. An
// exception of another type is not caught and fails the test.
TEST_F(PackInputTest, BadSourceFailsNamingTheFileAndLeavesTheOutput) {
    const std::vector<BadSource> cases = {
        {"file in no bundle",
         [](const fs::path& s) { Write(s / "Assets/Other/readme.txt", "x"); },
         {"Assets/Other/readme.txt", "no folder of bundles.txt"}},
        {"unknown file type",
         [](const fs::path& s) { Write(s / "Assets/UI/Update/art.psd", "x"); },
         {"Assets/UI/Update/art.psd", "type is unknown"}},
        {"broken picture",
         [](const fs::path& s) { Write(s / "Assets/UI/Atlas/bar.png", "not a png"); },
         {"Assets/UI/Atlas/bar.png", "not a valid Texture2D"}},
        {"broken audio",
         [](const fs::path& s) { Write(s / "Assets/Music/title.ogg", "OggS but not really"); },
         {"Assets/Music/title.ogg", "not a valid AudioClip"}},
        {"layout that is not JSON",
         [](const fs::path& s) { Write(s / "Assets/UI/Update/Box.prefab", "{\"name\":"); },
         {"Assets/UI/Update/Box.prefab", "not a valid GameObject"}},
        {"Lua syntax error",
         [](const fs::path& s) { Write(s / "Lua/Core/UI/Window.lua", "return {\n"); },
         {"Lua/Core/UI/Window.lua", "not valid Lua", ":2:"}},
        {"two modules of one name",
         [](const fs::path& s) { Write(s / "Lua/Core/Log.txt", "x"); },
         {"Lua/Core/Log", "Core.Log"}},
        {"script outside a family",
         [](const fs::path& s) { Write(s / "Lua/loose.lua", "x = 1"); },
         {"Lua/loose.lua", "family folder"}},
        {"same file name in one bundle",
         [](const fs::path& s) { Write(s / "Assets/UI/Update/more/icon.png", kPng); },
         {"Assets/UI/Update/more/icon.png", "Assets/UI/Update/Icon.PNG", "assets/ui/update.bndlpak"}},
        {"paths that differ in case only",
         [](const fs::path& s) {
             // Needs a file system that tells case apart, so that these are two files in two
             // folders.
             Write(s / "Assets/UI/update/x.txt", "a"), Write(s / "Assets/UI/Update/X.txt", "b");
         },
         {"differs only in case"}},
        {"bad update type",
         [](const fs::path& s) { Write(s / "bundles.txt", "assets/ui/update  soon\n"); },
         {"bundles.txt", "line 1", "'soon'"}},
        {"listed folder without files",
         [](const fs::path& s) { Write(s / "bundles.txt", std::string(kRules) + "assets/empty  builtIn\n"); },
         {"bundles.txt", "line 8", "holds no files"}},
        {"dependency cycle",
         [](const fs::path& s) {
             // Replaces the whole rule file. The folders for later and music stay listed so that
             // their files still have an owner and the cycle is the only thing wrong.
             Write(s / "bundles.txt",
                   "assets/ui/update builtIn deps=assets/ui/atlas\n"
                   "assets/ui/atlas builtIn deps=assets/ui/update\n"
                   "assets/ui/update/later update\nassets/music laterUpdate\n");
         },
         {"bundles.txt", "cycle"}},
        {"unknown family in bundles.txt",
         [](const fs::path& s) { Write(s / "bundles.txt", std::string(kRules) + "lua/battle builtIn\n"); },
         {"bundles.txt", "lua/battle"}},
        {"unknown folder at the root", [](const fs::path& s) { Write(s / "Asset/x.png", kPng); }, {"Asset"}},
        {"extra file in a folder",
         [](const fs::path& s) { Write(s / "Extra/more/bg.png", kPng); },
         {"Extra/more/bg.png", "directly in Extra/"}},
        {"raw file over an output",
         [](const fs::path& s) { Write(s / "Raw/ver", "x"); },
         {"Raw/ver", "writes 'ver' itself"}},
    };
    PackOptions options = Options(out_);
    {
        // The block ends this capture before the loop opens one per case.
        moonport::test::LogCapture quiet;
        ContentBuild::Pack(options);
    }
    const auto before = Snapshot(out_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // WriteTree would leave the previous case's additions in place, such as
        // Assets/Other/readme.txt, and the next build would fail for the wrong reason.
        fs::remove_all(src_);
        WriteTree(src_);
        c.spoil(src_);
        moonport::test::LogCapture quiet;
        try {
            ContentBuild::Pack(options);
            // Records the failure without leaving the test, so the output is still compared and
            // the remaining cases still run.
            ADD_FAILURE() << "the build did not fail";
        } catch (const PackError& e) {
            for (const auto& fragment : c.message) {
                EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
            }
        }
        // Compares names and bytes, so a failed build may not change, add or remove a file. The
        // next line checks that no dot-named folder is left beside the output either.
        EXPECT_EQ(Snapshot(out_), before);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// The fixture's tree has a chunk in Patch/, so the build needs a version to give the patch. Zero
// counts as none, and the error has to name the option to set.
TEST_F(PackInputTest, PatchNeedsItsVersion) {
    PackOptions options = Options(out_);
    options.dllVersion = 0;
    try {
        ContentBuild::Pack(options);
        ADD_FAILURE() << "the build did not fail";
    } catch (const PackError& e) {
        EXPECT_NE(std::string(e.what()).find("--dll-version"), std::string::npos) << e.what();
    }
    // The refusal comes before anything is put in place at the output path.
    EXPECT_FALSE(fs::exists(out_));
}

// Covers two refusals: a folder with content that no build wrote, and an output path inside the
// source tree.
TEST_F(PackInputTest, OutputThatIsNotAnEarlierBuildIsNotReplaced) {
    Write(out_ / "notes.txt", "mine");
    EXPECT_THROW(ContentBuild::Pack(Options(out_)), PackError);
    // The user's file is still the only one there.
    EXPECT_EQ(Snapshot(out_).size(), 1u);
    EXPECT_THROW(ContentBuild::Pack(Options(src_ / "Assets" / "out")), PackError);
    EXPECT_FALSE(fs::exists(src_ / "Assets" / "out"));
}

// Works on rule text alone, without a source tree.
TEST(BundleRulesTest, DeepestListedFolderOwnsAFile) {
    BundleRules rules = BundleRules::Parse(kRules, "bundles.txt");
    ASSERT_EQ(rules.rules().size(), 5u);
    // Paths are matched without regard to case; the rule is written in lower case.
    EXPECT_EQ(rules.Owner("Assets/UI/Update/Icon.png")->folder, "assets/ui/update");
    // Both assets/ui/update and assets/ui/update/later contain this file, and the longer one wins.
    // The file may lie deeper than the listed folder.
    EXPECT_EQ(rules.Owner("Assets/UI/Update/later/deeper/a.txt")->folder, "assets/ui/update/later");
    // Whole folder names are compared: "Updates" merely begins like "update", and no rule covers
    // Assets/UI as a whole.
    EXPECT_EQ(rules.Owner("Assets/UI/Updates/a.txt"), nullptr);
    EXPECT_EQ(rules.Find("assets/ui/atlas")->manifest, ManifestKind::ArtRes);
    EXPECT_EQ(rules.Find("assets/music")->updateType, UpdateType::laterUpdate);
    EXPECT_EQ(rules.Find("assets/ui/update")->deps, std::vector<std::string>{"assets/ui/atlas"});
    // A rule for the root folder takes whatever no deeper rule claims.
    BundleRules catchAll = BundleRules::Parse("assets builtIn\nassets/music laterUpdate\n", "bundles.txt");
    EXPECT_EQ(catchAll.Owner("Assets/Other/x.txt")->BundleName(), "assets.bndlpak");
    EXPECT_EQ(catchAll.Owner("Assets/Music/a.ogg")->BundleName(), "assets/music.bndlpak");
    UpdateType type;
    // Type names ignore case, and the number of a type is accepted too: "2" gives laterUpdate.
    EXPECT_TRUE(BundleRules::ParseUpdateType("LATERSELECTUPDATE", type));
    EXPECT_EQ(type, UpdateType::laterSelectUpdate);
    EXPECT_TRUE(BundleRules::ParseUpdateType("2", type));
    EXPECT_EQ(type, UpdateType::laterUpdate);
    // In order: a path that climbs out, an absolute path, an unknown option, one folder listed
    // twice in different case, a manifest option on a script family, a root that is neither assets
    // nor lua, and a dependency on a folder that is not listed.
    for (const char* bad : {"../x builtIn\n", "/abs builtIn\n", "assets/x builtIn colour=red\n",
                            "assets/x builtIn\nassets/X update\n", "lua/game builtIn manifest=art\n",
                            "other/x builtIn\n", "assets/x builtIn deps=assets/y\n"}) {
        EXPECT_THROW(BundleRules::Parse(bad, "bundles.txt"), PackError) << bad;
    }
}

}  // namespace
}  // namespace moonport::pack::test
