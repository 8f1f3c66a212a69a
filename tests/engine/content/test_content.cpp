// Bundles: the file format, in-place and memory loads, bad files, loads over frames, lookups by
// name and type, unloading and the one-bundle-per-file rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContentFixture.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/ContentDefaults.h"
#include "engine/content/SilentOgg.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"

using namespace engine;
using moonport::test::ContentTest;
using moonport::test::LogCapture;

namespace {

// Starts a bundle load in Start, which runs before the frame's loads are advanced, and records
// what Update sees in each frame.
struct Loader : Component {
    Bytes bytes;
    std::shared_ptr<AssetBundleCreateRequest> request;
    std::vector<bool> doneInUpdate;
    void Start() override { request = AssetBundle::LoadFromMemoryAsync(bytes); }
    // Start has set the request by the first Update, so it can be read here without a check.
    void Update() override { doneInUpdate.push_back(request->isDone()); }
};

class BundleTest : public ContentTest {
  protected:
    // A bundle with a text, a picture, a material that uses the picture and a template.
    static BundleWriter SampleWriter() {
        // A new writer is built on every call, so a test can add its own entries without touching
        // another's. The material names its texture by the full entry path of the picture added
        // above it.
        BundleWriter w;
        w.Add("Assets/Lua/main.lua.bytes", "TextAsset", ToBytes("print('hi')"));
        w.Add("Assets/UI/Icon.png", "Texture2D", moonport::test::MakePng(3, 2));
        w.Add("Assets/UI/Material/Grey.mat", "Material",
              ToBytes(R"({"shader": "Custom/UIGray", "floats": {"_Blur": 1.5},
                          "textures": {"_MainTex": "Assets/UI/Icon.png"}})"));
        w.Add("Assets/UI/Prefab/Box.prefab", "GameObject", ToBytes(R"({"name": "Box"})"));
        return w;
    }
};

TEST_F(BundleTest, RoundTripsThroughFileAndMemory) {
    BundleWriter w = SampleWriter();
    Bytes built = w.Build();
    // The second writer is filled separately, so content that varies from one build to the next,
    // such as a time stamp, would break the equality.
    EXPECT_EQ(built, SampleWriter().Build()) << "the same input gives the same bytes";
    w.WriteFile(Path("ui.bndlpak"));
    std::ifstream in(Path("ui.bndlpak"), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), built);
    // No temporary file may be left beside the bundle once the write has succeeded.
    EXPECT_FALSE(std::filesystem::exists(Path("ui.bndlpak.tmp")));

    auto fromFile = AssetBundle::LoadFromFile(Path("ui.bndlpak"));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->name(), "ui.bndlpak");
    auto fromMemory = AssetBundle::LoadFromMemory(built);
    ASSERT_NE(fromMemory, nullptr);
    // The same content is loaded twice here, which is allowed because a file and a memory block
    // count as different sources.
    EXPECT_EQ(AssetBundle::GetAllLoadedAssetBundles().size(), 2u);

    for (auto& bundle : {fromFile, fromMemory}) {
        EXPECT_EQ(bundle->GetAllAssetNames(),
                  (std::vector<std::string>{"Assets/Lua/main.lua.bytes", "Assets/UI/Icon.png",
                                            "Assets/UI/Material/Grey.mat", "Assets/UI/Prefab/Box.prefab"}));
        EXPECT_FALSE(bundle->isStreamedSceneAssetBundle());
        auto text = bundle->LoadAsset<TextAsset>("Assets/Lua/main.lua.bytes");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "print('hi')");
        // The asset's name is the file name without its last extension, so "main.lua.bytes"
        // becomes "main.lua".
        EXPECT_EQ(text->name(), "main.lua");
        auto material = bundle->LoadAsset<Material>("Assets/UI/Material/Grey.mat");
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->shader(), Shader::Find("Custom/UIGray"));
        EXPECT_FLOAT_EQ(material->GetFloat("_Blur"), 1.5f);
        // The material's texture is the bundle's picture, the very object a direct load answers.
        EXPECT_EQ(material->mainTexture(), bundle->LoadAsset<Texture2D>("Assets/UI/Icon.png"));
        EXPECT_EQ(material->mainTexture()->width(), 3);
    }

    // Replacing the file on disk (as an update does) leaves the loaded bundle reading what it opened.
    BundleWriter other;
    other.Add("x", "TextAsset", ToBytes("new"));
    other.WriteFile(Path("ui.bndlpak"));
    // The template has not been loaded before this point, so its bytes are read after the
    // replacement. The new file holds nothing but "x", so finding the template proves that the old
    // content is still being read.
    auto prefab = fromFile->LoadAsset<GameObjectTemplate>("Box.prefab");
    ASSERT_NE(prefab, nullptr);
    EXPECT_EQ(prefab->layout()["name"], "Box");
}

TEST_F(BundleTest, LoadsInPlaceAtAnOffsetAndChecksTheCrc) {
    Bytes first = SampleWriter().Build();
    BundleWriter other;
    other.Add("b.txt", "TextAsset", ToBytes("second"));
    Bytes second = other.Build();
    // Two bundles inside one larger file, between foreign bytes, as in a virtual disk.
    Bytes disk(100, 0xEE);
    // The first bundle starts at 100 and the second at 100 plus the size of the first. The loads
    // below get an offset but no length, so a bundle has to know its own extent and ignore what
    // follows it.
    std::uint64_t firstAt = disk.size();
    disk.insert(disk.end(), first.begin(), first.end());
    std::uint64_t secondAt = disk.size();
    disk.insert(disk.end(), second.begin(), second.end());
    disk.insert(disk.end(), 50, 0xEE);
    WriteBytes(Path("res"), disk);

    // The CRC covers the bytes of this bundle and not the whole file. The second load passes 0,
    // which asks for no check.
    auto a = AssetBundle::LoadFromFile(Path("res"), BundleFormat::Crc32(first), firstAt);
    auto b = AssetBundle::LoadFromFile(Path("res"), 0, secondAt);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->LoadAsset<TextAsset>("main.lua.bytes")->text(), "print('hi')");
    EXPECT_EQ(b->LoadAsset<TextAsset>("b.txt")->text(), "second");
    // Frees this file and offset, so that the load below is refused for its CRC and not because
    // the bundle is already loaded. Bundle a stays loaded from the same file, as the offset is
    // part of what identifies a source.
    b->Unload(false);

    LogCapture log;
    EXPECT_EQ(AssetBundle::LoadFromFile(Path("res"), BundleFormat::Crc32(first) ^ 1, secondAt), nullptr);
    EXPECT_TRUE(log.Contains("[Engine] Failed to load bundle '" + Path("res").string() + "': CRC mismatch",
                             LogLevel::Error));
}

TEST_F(BundleTest, BadFilesGiveNullAndALogLine) {
    Bytes good = SampleWriter().Build();
    auto cut = [&](std::size_t n) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    };
    Bytes badMagic = good;
    badMagic[0] = 'X';
    Bytes badVersion = good;
    badVersion[8] = 9;
    // Changing byte 15 raises the entry count far beyond what a file of this size could hold. The
    // loader has to refuse it by its count instead of trying to read that many entries.
    Bytes hugeCount = good;
    hugeCount[15] = 0x7F;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Each damaged copy departs from a good bundle in one way, so its reason can be told from the
    // others. In the last case the table is whole, but the data it points to runs past the end of
    // the file.
    const std::vector<Case> cases = {
        {"empty", {}, "truncated"},
        {"short header", cut(10), "truncated"},
        {"bad magic", badMagic, "bad magic"},
        {"unknown version", badVersion, "unsupported bundle version 9"},
        {"huge count", hugeCount, "entries"},
        {"cut in the table", cut(40), "truncated"},
        {"cut in the data", cut(good.size() - 5), "lies outside"},
    };
    LogCapture log;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = Path(std::string(c.name) + ".bndlpak");
        WriteBytes(path, c.bytes);
        // Several cases share the reason "truncated", so a line left from an earlier case could
        // satisfy the check for this one.
        log.Clear();
        EXPECT_EQ(AssetBundle::LoadFromFile(path), nullptr);
        EXPECT_TRUE(
            log.Contains("[Engine] Failed to load bundle '" + path.string() + "': ", LogLevel::Error));
        EXPECT_TRUE(log.Contains(c.reason, LogLevel::Error));
        EXPECT_EQ(AssetBundle::LoadFromMemory(c.bytes), nullptr);
    }
    log.Clear();
    EXPECT_EQ(AssetBundle::LoadFromFile(Path("missing.bndlpak")), nullptr);
    EXPECT_TRUE(log.Contains("'" + Path("missing.bndlpak").string() + "': the file does not exist."));
    WriteBytes(Path("small"), good);
    // The file itself is good here, and the offset alone is wrong, being one past its size.
    EXPECT_EQ(AssetBundle::LoadFromFile(Path("small"), 0, good.size() + 1), nullptr);
    EXPECT_TRUE(log.Contains("beyond the end of the file"));
    // A load that fails must not leave an entry in the list of loaded bundles.
    EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(BundleTest, AsyncLoadsFinishOnALaterFrameWithProgress) {
    Bytes built = SampleWriter().Build();
    WriteBytes(Path("ui.bndlpak"), built);
    // A CRC checked in slices of 64 bytes spreads the load over frames.
    BuildSettings::Set(std::string(content_defaults::kCrcBytesPerFrameSetting), "64");
    auto request = AssetBundle::LoadFromFileAsync(Path("ui.bndlpak"), BundleFormat::Crc32(built));
    EXPECT_FALSE(request->isDone());
    EXPECT_EQ(request->progress(), 0.0f);
    float last = 0;
    int frames = 0;
    // The limit of 1000 ends the loop if the load never finishes, and the frame count below then
    // fails. Progress may stand still between frames but must not fall.
    while (!request->isDone() && frames < 1000) {
        Frame();
        ++frames;
        EXPECT_GE(request->progress(), last);
        last = request->progress();
    }
    BuildSettings::Remove(content_defaults::kCrcBytesPerFrameSetting);
    // This is the size divided by 64 and rounded up: 130 bytes would take (130 + 63) / 64 = 3
    // frames. The rest of the load must therefore fit in the frame of the last slice.
    EXPECT_EQ(frames, static_cast<int>((built.size() + 63) / 64));
    EXPECT_EQ(request->progress(), 1.0f);
    auto bundle = request->assetBundle();
    ASSERT_NE(bundle, nullptr);

    auto load = bundle->LoadAssetAsync("icon.png", "Texture2D");
    bool completed = false;
    // The callback stores what isDone says at that moment, so the check below shows both that it
    // ran and that the operation already counted as done.
    load->OnCompleted([&](AsyncOperation& op) { completed = op.isDone(); });
    EXPECT_FALSE(load->isDone());
    Frame();
    EXPECT_TRUE(completed);
    ASSERT_NE(load->asset(), nullptr);
    EXPECT_EQ(load->asset()->TypeName(), std::string("Texture2D"));

    // A load started early in a frame is still not done in that frame.
    bundle->Unload(true);
    auto* loader = GameObject::Create("Loader")->AddComponent<Loader>();
    // The bytes are set before the first frame, since Start reads them in that frame.
    loader->bytes = built;
    Frames(2);
    // In the first frame Start begins the load and Update still sees it pending; the second Update
    // sees it done.
    EXPECT_EQ(loader->doneInUpdate, (std::vector<bool>{false, true}));
    // The same bytes are loaded from memory again below, which would be refused while this bundle
    // is still loaded.
    loader->request->assetBundle()->Unload(true);

    // Reading the result early finishes the load at once, as the engine does.
    auto early = AssetBundle::LoadFromMemoryAsync(built);
    EXPECT_FALSE(early->isDone());
    // No frame has run since the request was made, so assetBundle() itself has to complete the
    // load.
    EXPECT_NE(early->assetBundle(), nullptr);
    EXPECT_TRUE(early->isDone());
}

TEST_F(BundleTest, FindsAssetsByNameAndType) {
    BundleWriter w = SampleWriter();
    // These entries join the four of the sample. The font takes its texture from the sample's
    // picture, which is compared with a direct load further down.
    w.Add("Assets/UI/Font/Num.fontsettings", "BitmapFont",
          ToBytes(R"({"size": 20, "texture": "Assets/UI/Icon.png",
                      "characters": [{"char": "1", "rect": [0, 0, 1, 2], "advance": 2}]})"));
    w.Add("Assets/Scenes/Start.unity", "Scene", ToBytes(R"({"objects": []})"));
    w.Add("Assets/Audio/beep.ogg", "AudioClip", SilentOgg::Encode(1, 8000, 80));
    auto bundle = AssetBundle::LoadFromMemory(w.Build());
    ASSERT_NE(bundle, nullptr);
    struct Case {
        const char* name;
        const char* type;
        const char* expectType;  // nullptr: nothing found
    };
    // An empty type accepts whatever the entry holds. expectType is the type of the object that
    // comes back, which can differ from the one asked for: asking for "Font" gives a "BitmapFont".
    const Case cases[] = {
        {"Assets/UI/Icon.png", "", "Texture2D"},
        {"assets/ui/icon.PNG", "Texture2D", "Texture2D"},  // case-insensitive
        {"Icon.png", "Object", "Texture2D"},               // by file name
        {"icon", "Texture2D", "Texture2D"},                // by file name without extension
        {"Other/icon.png", "Texture2D", "Texture2D"},      // file name of a longer path
        {"Icon.png", "Sprite", "Sprite"},                  // a picture serves sprite loads
        {"Icon.png", "TextAsset", nullptr},                // wrong type
        {"Icon.jpg", "", nullptr},                         // other extension
        {"num.fontsettings", "Font", "BitmapFont"},        // a bitmap font is a font
        {"Start.unity", "", nullptr},                      // scenes are not assets
        {"beep.ogg", "AudioClip", "AudioClip"},
        {"nothing", "", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as '" + c.type + "'");
        auto asset = bundle->LoadAsset(c.name, c.type);
        if (c.expectType == nullptr) {
            EXPECT_EQ(asset, nullptr);
        } else {
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->TypeName(), std::string(c.expectType));
        }
    }
    auto texture = bundle->LoadAsset<Texture2D>("Icon.png");
    EXPECT_EQ(bundle->LoadAsset("ICON.PNG"), texture) << "one object per entry while it lives";
    auto sprite = bundle->LoadAsset<Sprite>("Icon.png");
    // The sprite shares the texture object already loaded instead of decoding the picture again,
    // and its rect spans the whole 3 x 2 picture.
    EXPECT_EQ(sprite->texture(), texture);
    EXPECT_EQ(sprite->rect(), (Rect{0, 0, 3, 2}));
    auto font = bundle->LoadAsset<BitmapFontSettings>("Num.fontsettings");
    ASSERT_NE(font->GetGlyph('1'), nullptr);
    EXPECT_EQ(font->GetGlyph('1')->advance, 2.0f);
    EXPECT_EQ(font->texture(), texture);
    EXPECT_EQ(bundle->GetAllScenePaths(), std::vector<std::string>{"Assets/Scenes/Start.unity"});
    // One scene entry is enough for this to be true, even though the bundle also holds ordinary
    // assets. The sample without a scene answers false in the first test.
    EXPECT_TRUE(bundle->isStreamedSceneAssetBundle());
}

TEST_F(BundleTest, UnloadDestroysLoadedAssetsOnlyWhenAsked) {
    Bytes built = SampleWriter().Build();
    auto bundle = AssetBundle::LoadFromMemory(built);
    auto text = bundle->LoadAsset("main.lua.bytes");
    auto material = bundle->LoadAsset<Material>("Grey.mat");
    // No frame runs before the Unload, so this request is still open when the bundle goes and
    // Unload has to finish it.
    auto pending = bundle->LoadAssetAsync("Box.prefab");
    bundle->Unload(false);
    EXPECT_TRUE(bundle->unloaded());
    EXPECT_TRUE(pending->isDone()) << "pending loads finish before the bundle goes";
    EXPECT_NE(pending->asset(), nullptr);
    EXPECT_FALSE(text->destroyed());
    // The texture was loaded through the material and is not held by the test, yet it too must
    // survive Unload(false).
    EXPECT_FALSE(material->mainTexture()->destroyed());
    EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());
    {
        LogCapture log;
        EXPECT_EQ(bundle->LoadAsset("main.lua.bytes"), nullptr);
        EXPECT_TRUE(log.Contains("the bundle has been unloaded", LogLevel::Error));
    }

    // Loading the bundle again gives new objects; the old ones live on beside them.
    auto again = AssetBundle::LoadFromMemory(built);
    auto text2 = again->LoadAsset("main.lua.bytes");
    EXPECT_NE(text2, text);
    // With true, the assets loaded from this second bundle are destroyed even though text2 still
    // holds one. The objects that came from the first bundle are not affected.
    again->Unload(true);
    EXPECT_TRUE(text2->destroyed());
    EXPECT_FALSE(text->destroyed());

    // Assets nobody holds any more go with UnloadUnusedAssets; held ones stay.
    std::weak_ptr<Asset> prefab = pending->asset();
    pending.reset();
    material.reset();
    std::size_t tracked = Resources::TrackedCount();
    // The texture is held by the material alone, so it becomes free once the material is gone, and
    // the same call has to collect it too. The text is still held here and stays.
    EXPECT_EQ(Resources::UnloadUnusedAssets(), 3u) << "the template, the material and then its texture";
    EXPECT_TRUE(prefab.expired());
    EXPECT_EQ(Resources::TrackedCount(), tracked - 3);
    EXPECT_FALSE(text->destroyed());
}

TEST_F(BundleTest, TheSameFilesLoadOnlyOnce) {
    Bytes built = SampleWriter().Build();
    WriteBytes(Path("ui.bndlpak"), built);
    auto first = AssetBundle::LoadFromFile(Path("ui.bndlpak"));
    ASSERT_NE(first, nullptr);
    {
        LogCapture log;
        // The extra "." spells the path differently, so the check has to compare the file meant
        // and not the text of the path.
        EXPECT_EQ(AssetBundle::LoadFromFile(dir_ / "." / "ui.bndlpak"), nullptr);
        EXPECT_TRUE(log.Contains("another bundle with the same files is already loaded", LogLevel::Error));
        auto async = AssetBundle::LoadFromFileAsync(Path("ui.bndlpak"));
        Frame();
        // An asynchronous load that is refused still completes, with a null bundle, so code
        // waiting on it is not left hanging.
        EXPECT_TRUE(async->isDone());
        EXPECT_EQ(async->assetBundle(), nullptr);
        // The returned pointer is dropped at once, yet the next load is refused. A bundle thus
        // stays loaded until it is unloaded, whether or not anyone holds it.
        ASSERT_NE(AssetBundle::LoadFromMemory(built), nullptr) << "memory is another source";
        EXPECT_EQ(AssetBundle::LoadFromMemory(built), nullptr);
        // The three are the load through the other path, the asynchronous one and the second load
        // from memory.
        EXPECT_EQ(log.Count("another bundle with the same files", LogLevel::Error), 3);
    }
    // Unloading is what frees the file for another load; the pointer in first is still held.
    first->Unload(false);
    EXPECT_NE(AssetBundle::LoadFromFile(Path("ui.bndlpak")), nullptr);
}

TEST_F(BundleTest, WriterRefusesBadEntries) {
    BundleWriter w;
    w.Add("a", "TextAsset", {});
    // The same name is accepted again with another type, so an entry is identified by its name and
    // type together. Repeating both is refused on the next line.
    w.Add("a", "Texture2D", {});
    EXPECT_THROW(w.Add("a", "TextAsset", {}), std::invalid_argument);
    EXPECT_THROW(w.Add("", "TextAsset", {}), std::invalid_argument);
    EXPECT_THROW(w.Add(std::string(70000, 'x'), "TextAsset", {}), std::invalid_argument);
    // A plain file stands where the target path needs a directory, so the bundle cannot be
    // written. The writer still holds its two valid entries, as the refused ones threw before
    // this.
    WriteBytes(Path("plain"), {});
    EXPECT_THROW(w.WriteFile(Path("plain") / "ui.bndlpak"), std::runtime_error);
}

}  // namespace
