/*
 * Pins down how BetterList grows, trims, shares its arrays and edits its items. Arrays that a list
 * outgrows, trims or releases go to static pools, one per element type and grouped by length, from
 * which the next list that needs room is served. Many tests therefore compare Data() pointers and
 * PooledGroups() as well as contents. Because the pools outlive the lists, the fixture empties
 * them around each test, and the order in which lists are created and released decides the
 * expected groups.
 */
#include "util/BetterList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace moonport {
namespace {

using Groups = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Copies the items up to the list's size, not its capacity, so leftovers in unused slots do not
// show up in comparisons.
template <class T>
std::vector<T> Items(const BetterList<T>& list) {
    return std::vector<T>(list.begin(), list.end());
}

std::vector<int> Iota(int count, int first = 0) {
    std::vector<int> items(count);
    std::iota(items.begin(), items.end(), first);
    return items;
}

// Adds the items one by one, so the capacity follows the normal growth: 32 for 1 to 32 items, 64
// from the 33rd on. Several tests rely on that spare room.
BetterList<int> ListOf(const std::vector<int>& items) {
    BetterList<int> list;
    for (int item : items) {
        list.Add(item);
    }
    return list;
}

// Every test starts from empty free-array pools for the element types it uses.
class BetterListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BetterList<int>::ResetPools();
        BetterList<std::string>::ResetPools();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(BetterListTest, GrowsTo32Then64AndPoolsTheOutgrownArray) {
    BetterList<std::string> list;
    EXPECT_EQ(list.Capacity(), 0);
    list.Add("0");
    EXPECT_EQ(list.Capacity(), 32);
    for (int i = 1; i < 32; ++i) {
        list.Add(std::to_string(i));
    }
    EXPECT_EQ(list.Capacity(), 32);
    list.Add("32");
    EXPECT_EQ(list.Capacity(), 64);
    ASSERT_EQ(list.Size(), 33);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(list[i], std::to_string(i));
    }
    // The 32 array went back when the 33rd item arrived. The 64 array is in use, so its group
    // exists with nothing idle.
    EXPECT_EQ(BetterList<std::string>::PooledGroups(), (Groups{{32, 1}, {64, 0}}));
}

TEST_F(BetterListTest, AddRangeOfHundredIntoEmptyListMakes192) {
    BetterList<int> list;
    const std::vector<int> items = Iota(100);
    // The count of 1000 is cut to the 100 items available. 192 is not what repeated doubling from
    // 32 would give, which is 128, so a range sizes the array by a different step than single
    // additions do.
    list.AddRange(items, 1000);
    EXPECT_EQ(list.Capacity(), 192);
    EXPECT_EQ(Items(list), items);
}

TEST_F(BetterListTest, ReleasedArrayIsReusedByAnotherList) {
    BetterList<int> first;
    first.Add(1);
    const int* array = first.Data();
    first.Release();
    EXPECT_EQ(first.Size(), 0);
    EXPECT_EQ(first.Data(), nullptr);
    EXPECT_EQ(BetterList<int>::PooledGroups(), (Groups{{32, 1}}));

    BetterList<int> second;
    second.Add(5);
    // The same pointer proves that the array came from the pool and was not allocated anew.
    EXPECT_EQ(second.Data(), array);
    EXPECT_EQ(second.Capacity(), 32);
    EXPECT_EQ(BetterList<int>::PooledGroups(), (Groups{{32, 0}}));
}

TEST_F(BetterListTest, ReuseTakesTheFirstLongerArrayAndDropsTheCurrentOne) {
    BetterList<int> big = ListOf(Iota(40));  // 64 slots, its 32 went to the pool
    // Drops the 32 array that was pooled while the list grew to 64. If it stayed, the Add below
    // would find an exact match and never have to settle for the longer one.
    BetterList<int>::ResetPools();
    const int* bigArray = big.Data();
    big.Release();

    BetterList<int> list;
    list.Add(1);
    EXPECT_EQ(list.Data(), bigArray);
    EXPECT_EQ(list.Capacity(), 64);
    // Nothing was pooled and no exact 32 group was needed.
    EXPECT_EQ(BetterList<int>::PooledGroups(), (Groups{{64, 0}}));
}

TEST_F(BetterListTest, ToArrayTrimsToANewExactArrayAndPoolsTheOld) {
    BetterList<int> list = ListOf({1, 2, 3});
    const int* old = list.Data();
    // The span looks into the list's own storage and is no copy, so it is good only as long as the
    // list keeps this array.
    std::span<int> array = list.ToArray();
    ASSERT_EQ(array.size(), 3u);
    EXPECT_NE(array.data(), old);
    EXPECT_EQ(array.data(), list.Data());
    EXPECT_EQ(std::vector<int>(array.begin(), array.end()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Capacity(), 3);
    EXPECT_EQ(list.ToArray().data(), array.data());  // already exact: untouched

    BetterList<int> other;
    other.Add(9);
    EXPECT_EQ(other.Data(), old);

    BetterList<int> empty = ListOf({4});
    // Clear leaves the 32 slots in place; it is ToArray that then trims the list to no array at
    // all.
    empty.Clear();
    EXPECT_TRUE(empty.ToArray().empty());
    EXPECT_EQ(empty.Capacity(), 0);
}

TEST_F(BetterListTest, PoolKeepsLengthGroupsAscending) {
    std::vector<BetterList<int>> lists;
    for (int length : {7, 3, 5, 3}) {
        lists.push_back(ListOf(Iota(length)));
        lists.back().ToArray();  // exact array; the 32 goes back for the next list
    }
    for (BetterList<int>& list : lists) {
        list.Release();
    }
    // One array of 32 served all four lists in turn, so it is counted once. The exact arrays come
    // back in the order 7, 3, 5, 3 and still have to be listed by ascending length.
    EXPECT_EQ(BetterList<int>::PooledGroups(), (Groups{{3, 2}, {5, 1}, {7, 1}, {32, 1}}));
}

TEST_F(BetterListTest, ClearKeepsArrayAndContents) {
    BetterList<int> list = ListOf({4, 5});
    const int* array = list.Data();
    list.Clear();
    EXPECT_EQ(list.Size(), 0);
    EXPECT_EQ(list.Data(), array);
    // Clear resets only the size, and the index operator does not check against it, so the old
    // item can still be read.
    EXPECT_EQ(list[1], 5);
    EXPECT_EQ(list.begin(), list.end());
}

TEST_F(BetterListTest, InsertShiftsInsideAndAppendsOutside) {
    struct Case {
        int index;
        std::vector<int> expected;
    };
    // Index 3 equals the size and appends as usual; 4 and -1 lie outside and append too instead of
    // throwing.
    const Case cases[] = {
        {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {2, {1, 2, 9, 3}},
        {3, {1, 2, 3, 9}}, {4, {1, 2, 3, 9}}, {-1, {1, 2, 3, 9}},
    };
    for (const Case& c : cases) {
        BetterList<int> list = ListOf({1, 2, 3});
        list.Insert(c.index, 9);
        EXPECT_EQ(Items(list), c.expected) << "index " << c.index;
    }

    BetterList<int> full = ListOf(Iota(32));
    // All 32 slots are taken, so the list has to grow before it can shift. The result runs from -1
    // to 31.
    full.Insert(0, -1);
    EXPECT_EQ(full.Capacity(), 64);
    EXPECT_EQ(Items(full), Iota(33, -1));
}

TEST_F(BetterListTest, InsertRangeBoundaries) {
    const std::vector<int> source = {7, 8, 9};
    struct Case {
        int index;
        int start;
        int count;
        std::vector<int> expected;
    };
    // A count above the source's length is cut to that length, so 99 inserts 3 items; a count of 0
    // or less inserts nothing.
    const Case cases[] = {
        {0, 0, 3, {7, 8, 9, 1, 2}},  {1, 0, 2, {1, 7, 8, 2}}, {2, 0, 3, {1, 2, 7, 8, 9}},
        {2, 0, 99, {1, 2, 7, 8, 9}}, {1, 1, 2, {1, 8, 9, 2}}, {0, 0, 0, {1, 2}},
        {0, 0, -4, {1, 2}},
    };
    for (const Case& c : cases) {
        BetterList<int> list = ListOf({1, 2});
        list.InsertRange(c.index, c.start, source, c.count);
        EXPECT_EQ(Items(list), c.expected)
            << "index " << c.index << " start " << c.start << " count " << c.count;
    }

    BetterList<int> list = ListOf({1, 2});
    // The list has 2 items, so 2 is the last valid index. Unlike Insert, this method throws
    // outside that range, and it does so even for a count of 0. In the fourth call the count of 2
    // is within the source's length of 3, but 2 + 2 = 4 runs past its end. An empty span returns
    // before the index is checked, so index 5 passes there. None of these calls changes the list.
    EXPECT_THROW(list.InsertRange(3, source, 1), std::out_of_range);
    EXPECT_THROW(list.InsertRange(-1, source, 1), std::out_of_range);
    EXPECT_THROW(list.InsertRange(3, source, 0), std::out_of_range);     // checked before the count
    EXPECT_THROW(list.InsertRange(0, 2, source, 2), std::out_of_range);  // range past the end
    list.InsertRange(5, std::span<const int>(), 1);                      // missing collection
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2}));

    // Growing for a range goes through the doubling rule and keeps the tail.
    BetterList<int> grown = ListOf(Iota(30));
    const std::vector<int> ten(10, -1);
    // 30 + 10 = 40 items do not fit into 32 slots. The old items move up by 10, so the last one,
    // 29, ends at index 39.
    grown.InsertRange(0, ten, 10);
    EXPECT_EQ(grown.Capacity(), 64);
    EXPECT_EQ(grown[9], -1);
    EXPECT_EQ(grown[10], 0);
    EXPECT_EQ(grown[39], 29);
}

TEST_F(BetterListTest, InsertRangeFromItsOwnArray) {
    BetterList<int> list = ListOf({1, 2, 3});
    std::span<int> own = list.ToArray();  // exact, so the insert must grow and drop this array
    // The source is the very array that gets replaced, so its items must be read before it is
    // dropped or shifted. The three items go in after the first 1, which gives 1, 1 2 3, 2 3.
    list.InsertRange(1, std::span<const int>(own), 3);
    EXPECT_EQ(Items(list), (std::vector<int>{1, 1, 2, 3, 2, 3}));
}

TEST_F(BetterListTest, AddRangeOfListResizesExactlyOutsideThePool) {
    BetterList<int> list = ListOf(Iota(30));
    const BetterList<int> other = ListOf(Iota(5, 30));
    const Groups before = BetterList<int>::PooledGroups();
    // 30 + 5 = 35 items exceed the 32 slots. This overload allocates exactly 35 and does not pool
    // the old array, so the groups stay as they were.
    list.AddRange(other);
    EXPECT_EQ(list.Capacity(), 35);
    EXPECT_EQ(Items(list), Iota(35));
    EXPECT_EQ(BetterList<int>::PooledGroups(), before);

    // Appending a list to itself needs its size from before the call: 35 + 35 = 70.
    list.AddRange(list);
    EXPECT_EQ(list.Capacity(), 70);
    std::vector<int> twice = Iota(35);
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_EQ(Items(list), twice);

    BetterList<int> roomy = ListOf({1});
    roomy.AddRange(other);
    EXPECT_EQ(roomy.Capacity(), 32);
    EXPECT_EQ(Items(roomy), (std::vector<int>{1, 30, 31, 32, 33, 34}));
}

TEST_F(BetterListTest, SearchRemoveAndPop) {
    BetterList<std::string> list;
    for (const char* text : {"a", "b", "c", "b"}) {
        list.Add(text);
    }
    // Refilling after Clear leaves the fourth item, "b", in slot 3 behind a size of 3. Searching
    // and removing must stop at the size and not at the last used slot.
    list.Clear();
    list.Add("a");
    list.Add("b");
    list.Add("c");
    EXPECT_EQ(list.IndexOf("b"), 1);
    EXPECT_EQ(list.IndexOf("d"), -1);  // "b" is still in slot 3 beyond size
    EXPECT_TRUE(list.Contains("c"));
    EXPECT_FALSE(list.Contains("d"));

    // Slot 3 holds a leftover but lies beyond the size, so nothing is removed; -1 is ignored in
    // the same way.
    list.RemoveAt(3);
    list.RemoveAt(-1);
    EXPECT_EQ(list.Size(), 3);
    EXPECT_TRUE(list.Remove("a"));
    EXPECT_FALSE(list.Remove("a"));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(list[2], "");  // freed slot is cleared

    EXPECT_EQ(list.Pop(), "c");
    EXPECT_EQ(list[1], "");
    EXPECT_EQ(list.Pop(), "b");
    // Popping an empty list returns a default value and leaves the size at 0.
    EXPECT_EQ(list.Pop(), "");
    EXPECT_EQ(list.Size(), 0);
}

TEST_F(BetterListTest, SortOrdersAndIsStable) {
    using Item = std::pair<int, int>;  // (key, original position)
    std::vector<std::vector<int>> inputs = {
        {},
        {5},
        {1, 2, 3, 4},
        {4, 3, 2, 1},
        {2, 2, 2, 2},
        {1, 2, 3, 5, 4},
        {3, 1, 2, 3, 1, 2, 0, 3},
        {9, 1, 8, 2, 7, 3, 6, 4, 5, 5, 1, 9},
    };
    // Plus pseudo-random inputs with many equal keys from a fixed seed.
    std::uint32_t seed = 12345;
    for (int n = 0; n < 200; ++n) {
        // Lengths run from 0 to 40, so some inputs outgrow the first 32 slots.
        std::vector<int> keys(n % 41);
        for (int& key : keys) {
            seed = seed * 1664525u + 1013904223u;
            // Keeps the top 4 bits, so keys lie between 0 and 15. That forces duplicates in the
            // longer inputs and keeps the comparer's subtraction from overflowing.
            key = static_cast<int>(seed >> 28);
        }
        inputs.push_back(std::move(keys));
    }
    // Compares the keys alone. The original position in second is left out on purpose, so that
    // swapped equal keys show up as a difference from stable_sort.
    auto comparer = [](const Item& a, const Item& b) { return a.first - b.first; };
    for (const std::vector<int>& keys : inputs) {
        BetterList<Item> list;
        std::vector<Item> expected;
        for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
            list.Add(Item{keys[i], i});
            expected.emplace_back(keys[i], i);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Item& a, const Item& b) { return a.first < b.first; });
        list.Sort(comparer);
        EXPECT_EQ(Items(list), expected) << "input of " << keys.size();
    }
    // SetUp and TearDown reset only the int and string pools, so the pool of this type is emptied
    // here.
    BetterList<Item>::ResetPools();
}

}  // namespace
}  // namespace moonport
