// Version lists signed with the code patch's key: where the deployment set its own public key,
// a list whose signature does not match is refused, so a server or network in between cannot
// swap bundles and rewrite their CRC-32s too; a setting makes the signatures required.
#include <functional>

#include "UpdateFixture.h"
#include "engine/loop/FrameLoop.h"
#include "patch/PatchKeys.h"

namespace moonport::test {
namespace {

// The tests publish a package and a newer release, sign the `ver` list with a key pair made in
// SetUp, and run whole updates through the manager. Both sides meet in key_: Sign uses its private
// half, the VerifySignature hook its public half. Bundles, lists or .sig files are altered before
// a start, or from the answer_ callback while a dialog is open, so that the retry sees the change.
// A second start inside a test goes through RelaunchWithKey, which puts the hook back after the
// process state is reset.
Release Version1() {
    return Without(ReleaseV1(), {"c.bndlpak"});
}

Release Version2() {
    return Without(ReleaseV2(), {"c.bndlpak", "d.bndlpak"});
}

class SignedListTest : public UpdateMachineTest {
  protected:
    void SetUp() override {
        UpdateMachineTest::SetUp();
        key_ = GenerateKeyPair();
        engine::BuildSettings::Set("patch.public_key", engine::ToHex(key_.publicKey));
        WriteRelease(package_, Version1());
        WriteRelease(cdn_, Version2());
        // Must follow WriteRelease: the signature is made over the bytes of `ver` as they lie in
        // cdn_ at this moment.
        Sign("ver");
        InstallKey();
    }

    // What the patch runtime installs where a public key is configured.
    void InstallKey() {
        // The lambda holds `this` and reads key_ at call time, so it may be called only while the
        // fixture lives.
        PatchRuntime::VerifySignature = [this](const std::string& name, engine::ByteView bytes,
                                               engine::ByteView signature, std::string& error) {
            if (VerifyDetached(name, bytes, signature, key_.publicKey)) {
                return true;
            }
            // The tests search for this text: "signature" in the dialog, the whole phrase in the
            // error log.
            error = "its signature does not match";
            return false;
        };
    }

    // `name` is both the path below cdn_ and the name that is signed, so the two cannot differ.
    // Changing the file afterwards leaves its .sig out of date until this is called again.
    void Sign(const std::string& name) {
        Write(cdn_ + name + ".sig", SignDetached(name, Read(cdn_ + name), key_.privateKey));
    }

    // Starts again as a new process would. The hook is installed after ResetProcessState and
    // before StartManager, so the first list read is already checked. The counts, boxes and server
    // log are cleared so that later expectations cover this start alone. The data directory is
    // left as it is; a test that wants a first install empties it beforehand.
    VersionManager* RelaunchWithKey() {
        engine::Request::Shutdown();
        MessageBox::Dispose();
        engine::FrameLoop::Reset();
        ResetProcessState();
        InstallKey();
        gameStarts_ = 0;
        boxes_.clear();
        server_->ClearLog();
        return StartManager();
    }

    PatchKeyPair key_;
};

TEST_F(SignedListTest, ASwappedListIsRefusedAndTheGenuineOneInstalled) {
    // The attacker serves other bytes for b and a list whose record matches them.
    const engine::Bytes genuineList = Read(cdn_ + "ver");
    const engine::Bytes genuineB = Read(cdn_ + "ui/b.bndlpak");
    const engine::Bytes evil = Content("evil", 1700);
    VersionList list = Versions::ReadVersionList(genuineList, "ver");
    for (auto& f : list.files) {
        if (f.name == "ui/b.bndlpak") {
            f.hash = Crc(evil);
        }
    }
    // Sign is not called here: ver.sig still covers the genuine bytes. The new list agrees with
    // the new bundle's CRC-32, so the signature is what gives the swap away.
    Versions::WriteVersionList(cdn_ + "ver", list);
    Write(cdn_ + "ui/b.bndlpak", evil);
    // Puts both genuine files back before answering OK, so the retry reads a list that ver.sig
    // matches again.
    answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
        if (box.content.find("Cannot read the list") != std::string::npos) {
            Write(cdn_ + "ver", genuineList);
            Write(cdn_ + "ui/b.bndlpak", genuineB);
        }
        return MessageBox::EventId::Ok;
    };
    LogCapture log;
    StartManager();
    ASSERT_TRUE(RunUpdate());
    // One box means one refusal and a retry that passed; the fatal check also guards the [0]
    // below.
    ASSERT_EQ(BoxesWith("Cannot read the list").size(), 1u);
    EXPECT_NE(BoxesWith("Cannot read the list")[0].content.find("signature"), std::string::npos);
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
    EXPECT_EQ(*ResolvedBytes("ui/b.bndlpak"), genuineB);
    ExpectListTrueToBytes();
}

TEST_F(SignedListTest, AnUnsignedListIsTakenUnlessSignaturesAreRequired) {
    std::filesystem::remove(cdn_ + "ver.sig");
    {
        LogCapture log;
        StartManager();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("the list is taken unsigned", engine::LogLevel::Warning));
    }
    EXPECT_EQ(InstalledVersion().Get("res"), 2);

    // Version 2 is installed by now, so the data directory is emptied to make the next start
    // install from the beginning.
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    engine::BuildSettings::Set("update.require_signed_lists", "1");
    // The missing signature is written while the dialog is open; the retry after OK then finds it.
    answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
        if (box.content.find("Cannot read the list") != std::string::npos) {
            Sign("ver");
        }
        return MessageBox::EventId::Ok;
    };
    LogCapture log;
    RelaunchWithKey();
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(BoxesWith("Cannot read the list").size(), 1u);
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
    ExpectListTrueToBytes();
}

TEST_F(SignedListTest, AnExtraListWithABadSignatureIsNotInstalled) {
    const engine::Bytes bg = Content("bg", 640);
    Write(cdn_ + "extra/7/bg.bndlpak", bg);
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 3, {{"bg", 640, Crc(bg)}});
    // A genuine signature by the right key, but made for the name and bytes of `ver`, so it is
    // well formed and still does not match this list.
    Write(cdn_ + ExtraFiles::Path(7) + ".sig", SignDetached("ver", Read(cdn_ + "ver"), key_.privateKey));
    // The update runs through, but the extra list is refused: none of its files is fetched.
    const auto expectRefused = [&](const std::function<void()>& launch) {
        {
            LogCapture log;
            launch();
            ASSERT_TRUE(RunUpdate());
            EXPECT_TRUE(log.Contains("its signature does not match", engine::LogLevel::Error));
        }
        EXPECT_EQ(Requests("extra/7/bg.bndlpak"), 0);
        EXPECT_FALSE(Exists(data_ + ExtraFiles::Path(7)));
    };
    // A failed ASSERT inside the lambda returns only from the lambda; this wrapper makes it end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(expectRefused([&] { StartManager(); }));

    // The list is genuine, but its CRC-32s are not the publisher's.
    Sign(ExtraFiles::Path(7));
    // The list now verifies, so the mismatch moves to the file at CrcPath. The same refusal is
    // expected: a good list signature alone does not get bg fetched.
    Write(cdn_ + ExtraFiles::CrcPath(7) + ".sig", SignDetached("ver", Read(cdn_ + "ver"), key_.privateKey));
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    ASSERT_NO_FATAL_FAILURE(expectRefused([&] { RelaunchWithKey(); }));

    // With both files signed, bg is fetched and the installed extra version is the 3 written
    // above.
    Sign(ExtraFiles::CrcPath(7));
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    RelaunchWithKey();
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Read(data_ + "extra/7/bg.bndlpak"), bg);
    EXPECT_EQ(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 3);
}

}  // namespace
}  // namespace moonport::test
