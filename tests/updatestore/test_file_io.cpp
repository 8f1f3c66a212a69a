/*
 * Checks the update store's name rules, path helpers, atomic file replacement and directory lock.
 * The name and path tests are pure string checks, while the other two groups work on real files
 * through the StoreTest fixture. An atomic write goes through a ".saving" file beside the target,
 * so the tests look at both names before and after the commit. The lock tests need a second
 * process: a forked child takes the lock, reports through a pipe and is then killed, after which
 * the parent must be able to take over.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "StoreFixture.h"
#include "updatestore/DirectoryLock.h"
#include "updatestore/FileIO.h"
#include "updatestore/NameCheck.h"

namespace moonport::test {
namespace {

// The slow reference for the fast check. It searches the whole view by its length, so a NUL inside
// the string is found and does not end the search.
bool NaiveNulOrDotPair(std::string_view s) {
    return s.find('\0') != std::string_view::npos || s.find("..") != std::string_view::npos;
}

TEST(NameCheckTest, FastCheckAgreesWithTheExactOneAtEveryPositionAndLength) {
    // Every length around the block sizes, with a dot pair or a NUL at every position.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string base(n, 'a');
        EXPECT_FALSE(store::HasNulOrDotPair(base.data(), base.size())) << n;
        EXPECT_TRUE(store::IsSafeName(base));
        for (std::size_t at = 0; at < n; ++at) {
            std::string nul = base;
            nul[at] = '\0';
            EXPECT_TRUE(store::HasNulOrDotPair(nul.data(), nul.size())) << n << " " << at;
            EXPECT_FALSE(store::IsSafeName(nul));
            // A lone dot is the near miss: the base is all 'a', so no position can form a pair and
            // both checks must say false.
            std::string single = base;
            single[at] = '.';
            EXPECT_EQ(store::HasNulOrDotPair(single.data(), single.size()), NaiveNulOrDotPair(single));
            if (at + 1 < n) {
                std::string pair = base;
                pair[at] = '.';
                pair[at + 1] = '.';
                EXPECT_TRUE(store::HasNulOrDotPair(pair.data(), pair.size())) << n << " " << at;
                // Only a whole ".." segment is unsafe.
                EXPECT_EQ(store::IsSafeName(pair), store::UnsafeNameReason(pair).empty());
                // Makes the pair a whole segment by putting a slash on each side that exists: with
                // n = 5 and at = 2 the name is "a/../", with at = 0 it is "../aa".
                std::string segment = base;
                segment[at] = '.';
                segment[at + 1] = '.';
                if (at > 0) {
                    segment[at - 1] = '/';
                }
                if (at + 2 < n) {
                    segment[at + 2] = '/';
                }
                EXPECT_FALSE(store::IsSafeName(segment)) << segment;
            }
        }
    }
}

TEST(NameCheckTest, UnsafeNamesAndTheirReasons) {
    // The NUL case passes its length of 3, as a plain literal would end at the NUL and test only
    // "a".
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "empty"},     {"/abs", "absolute"}, {"\\abs", "absolute"},
        {"C:/x", "drive"}, {"..", "'..'"},       {"a/..", "'..'"},
        {"../a", "'..'"},  {"a\\..\\b", "'..'"}, {std::string("a\0b", 3), "NUL"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store::IsSafeName(name));
        EXPECT_NE(store::UnsafeNameReason(name).find(reason), std::string::npos)
            << store::UnsafeNameReason(name);
    }
    // Near misses that must pass: dots that are not exactly a ".." segment, and a colon at index
    // 2, where the refused "C:/x" has it at index 1.
    for (const char* ok :
         {"a", "a..b", "...", "a/.../b", "ui/main/panel.bndlpak", "./a", "中文/图", "ab:c"}) {
        EXPECT_TRUE(store::IsSafeName(ok)) << ok;
    }
}

TEST(PathTest, JoinAndSplit) {
    EXPECT_EQ(store::JoinPath("dir", "a/b"), "dir/a/b");
    EXPECT_EQ(store::JoinPath("dir/", "a"), "dir/a");
    EXPECT_EQ(store::JoinPath("", "a"), "a");
    EXPECT_EQ(store::DirectoryOf("dir/sub/res"), "dir/sub");
    EXPECT_EQ(store::DirectoryOf("res"), "");
    // A file in the root keeps "/" as its directory, which tells it apart from a bare name with
    // none.
    EXPECT_EQ(store::DirectoryOf("/res"), "/");
    EXPECT_EQ(store::FileNameOf("dir\\sub\\res"), "res");
}

class AtomicFileTest : public StoreTest {};

TEST_F(AtomicFileTest, TargetChangesOnlyOnCommit) {
    WriteText("f", "old");
    {
        // Leaves the scope without a commit, so the destructor has to remove the half-written
        // file.
        store::AtomicFile out(P("f"));
        out.file().Write(engine::AsBytes("half"));
        EXPECT_TRUE(Exists(P("f.saving")));
    }
    EXPECT_EQ(ReadText(P("f")), "old");
    EXPECT_FALSE(Exists(P("f.saving")));

    store::WriteFileAtomically(P("f"), engine::AsBytes("new"));
    EXPECT_EQ(ReadText(P("f")), "new");
    EXPECT_EQ(Listing(), std::vector<std::string>{"f"});
    EXPECT_THROW(store::WriteFileAtomically(P("no/such/dir/f"), engine::AsBytes("x")), StoreIoError);
}

// The data directory's lock: one holder at a time, the holder's id for the one turned away, and
// nothing left behind when the holder is killed.
class DirectoryLockTest : public StoreTest {
  protected:
    // Forks a process that takes the lock, reports on `ready` and then waits to be killed.
    pid_t ForkHolder() {
        // The pipe makes the parent wait until the child has tried the lock; without it the test
        // could race ahead of the child.
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            // The endless loop below keeps this object alive and the child out of the test runner,
            // so only a signal ends the hold.
            auto lock = store::DirectoryLock::TryAcquire(root_);
            const char answer = lock.held() ? 'y' : 'n';
            [[maybe_unused]] const ssize_t sent = ::write(ready[1], &answer, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        // With the parent's write end closed, a child that dies early gives a read of 0 here and
        // not a hang.
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(answer, 'y');
        return child;
    }
};

TEST_F(DirectoryLockTest, OneHolderAtATimeAndAKillLeavesNoStaleLock) {
    const pid_t holder = ForkHolder();
    const auto before = std::filesystem::last_write_time(root_ + "moonport.lock");
    {
        auto second = store::DirectoryLock::TryAcquire(root_);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.heldBy(), static_cast<long>(holder));
    }
    // Turned away, the second one wrote nothing.
    EXPECT_EQ(std::filesystem::last_write_time(root_ + "moonport.lock"), before);
    EXPECT_EQ(ReadText(root_ + "moonport.lock"), std::to_string(holder) + "\n");

    ::kill(holder, SIGKILL);
    int status = 0;
    // Waits for the child to be really gone before the lock is tried again. SIGKILL runs no
    // destructor, so the lock must come free without the holder's help.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto lock = store::DirectoryLock::TryAcquire(root_);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(lock.heldBy(), static_cast<long>(::getpid()));
    EXPECT_EQ(ReadText(root_ + "moonport.lock"), std::to_string(::getpid()) + "\n");
    // Within one process a second holder is turned away too; released, the lock is free again.
    EXPECT_FALSE(store::DirectoryLock::TryAcquire(root_).held());
    lock.Release();
    EXPECT_TRUE(store::DirectoryLock::TryAcquire(root_).held());
    EXPECT_THROW(store::DirectoryLock::TryAcquire(root_ + "missing/"), StoreIoError);
}

}  // namespace
}  // namespace moonport::test
