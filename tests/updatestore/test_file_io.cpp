#include <gtest/gtest.h>

#include <filesystem>

#include "StoreFixture.h"
#include "updatestore/FileIO.h"
#include "updatestore/NameCheck.h"

namespace moonport::test {
namespace {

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
    EXPECT_EQ(store::DirectoryOf("/res"), "/");
    EXPECT_EQ(store::FileNameOf("dir\\sub\\res"), "res");
}

class AtomicFileTest : public StoreTest {};

TEST_F(AtomicFileTest, TargetChangesOnlyOnCommit) {
    WriteText("f", "old");
    {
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

}  // namespace
}  // namespace moonport::test
