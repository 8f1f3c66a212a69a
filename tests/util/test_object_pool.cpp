/*
 * Covers both sides of ObjectPool: the static pools, which keep idle shared objects per run-time
 * type, and an instance that works as a queue of mixed values. Push files an object under its
 * type, and Pop returns the oldest idle one or builds a new one. The static pools outlive a test,
 * so the fixture forgets the types used here before and after each.
 */
#include "util/ObjectPool.h"

#include <gtest/gtest.h>

#include <string>

namespace moonport {
namespace {

// Pop builds a Record with either constructor, depending on the arguments it is given.
struct Record {
    Record() = default;
    Record(int i, std::string t) : id(i), text(std::move(t)) {}
    int id = 0;
    std::string text;
};

struct Tag {
    virtual ~Tag() = default;
    int tag = 7;
};
struct Base {
    virtual ~Base() = default;
    int base = 1;
};
// Base is not the first subobject, so its address differs from the complete object's.
struct Derived : Tag, Base {
    int derived = 2;
};

class ObjectPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }
    static void Forget() {
        ObjectPool::Remove<Record>();
        ObjectPool::Remove<Base>();
        ObjectPool::Remove<Derived>();
    }
};

TEST_F(ObjectPoolTest, PopReturnsOldestIdleThenConstructsWithArguments) {
    auto a = std::make_shared<Record>(1, "a");
    auto b = std::make_shared<Record>(2, "b");
    ObjectPool::Push(a);
    ObjectPool::Push(b);
    EXPECT_EQ(ObjectPool::IdleCount(typeid(Record)), 2u);

    EXPECT_EQ(ObjectPool::Pop<Record>(), a);
    // The arguments count only when a new object has to be built; b comes back with its id of 2.
    EXPECT_EQ(ObjectPool::Pop<Record>(9, "ignored"), b);
    auto fresh = ObjectPool::Pop<Record>(3, "new");
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    EXPECT_EQ(fresh->id, 3);
    EXPECT_EQ(fresh->text, "new");
    EXPECT_EQ(ObjectPool::IdleCount(typeid(Record)), 0u);
}

TEST_F(ObjectPoolTest, KeysByRunTimeTypeOfTheObject) {
    auto derived = std::make_shared<Derived>();
    derived->derived = 42;
    std::shared_ptr<Base> asBase = derived;
    // Filed under Derived although the pointer is a Base, which works because Base has virtual
    // functions and typeid sees the complete object.
    ObjectPool::Push(asBase);

    EXPECT_EQ(ObjectPool::IdleCount(typeid(Base)), 0u);
    auto base = ObjectPool::Pop<Base>();
    EXPECT_NE(base.get(), static_cast<Base*>(derived.get()));  // a new Base, not the pooled Derived

    auto back = ObjectPool::Pop<Derived>();
    // The pointer went in as Base, which sits at an offset inside Derived. The pool has to restore
    // the address of the complete object, otherwise the fields read below would be wrong.
    EXPECT_EQ(back.get(), derived.get());
    EXPECT_EQ(back->derived, 42);
    EXPECT_EQ(back->tag, 7);
}

TEST_F(ObjectPoolTest, RemoveForgetsOnlyThatType) {
    auto record = std::make_shared<Record>(1, "kept?");
    ObjectPool::Push(record);
    ObjectPool::Push(std::make_shared<Derived>());
    ObjectPool::Remove<Record>();
    // The local pointer keeps the old record alive, so a new one cannot get the same address by
    // chance.
    EXPECT_NE(ObjectPool::Pop<Record>(), record);
    EXPECT_EQ(ObjectPool::IdleCount(typeid(Derived)), 1u);
}

TEST_F(ObjectPoolTest, RuntimeTypedFormUsesFactoryOnlyWhenEmpty) {
    int made = 0;
    const ObjectPool::Factory factory = [&made] {
        ++made;
        return std::make_shared<Record>(made, "made");
    };
    auto first = std::static_pointer_cast<Record>(ObjectPool::Pop(typeid(Record), factory));
    EXPECT_EQ(made, 1);
    ObjectPool::Push(typeid(Record), first);
    // With an idle object in the pool the factory is not called, so made stays 1. With an empty
    // pool and no factory the result is null.
    EXPECT_EQ(ObjectPool::Pop(typeid(Record), factory), first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(ObjectPool::Pop(typeid(Record), nullptr), nullptr);
}

TEST_F(ObjectPoolTest, NullObjectIsRefused) {
    EXPECT_THROW(ObjectPool::Push(std::shared_ptr<Record>()), std::runtime_error);
    EXPECT_THROW(ObjectPool::Push(typeid(Record), nullptr), std::runtime_error);
    // The refused objects must not leave an entry behind, or a later Pop would hand out null.
    EXPECT_EQ(ObjectPool::IdleCount(typeid(Record)), 0u);
}

TEST(ObjectPoolInstance, QueueIsFirstInFirstOutOverMixedValues) {
    ObjectPool pool;
    EXPECT_FALSE(pool.PopObj().has_value());
    pool.PushObj(1);
    // any_cast needs the exact stored type, so a std::string is pushed here; a bare literal would
    // be stored as const char* and the cast below would throw.
    pool.PushObj(std::string("two"));
    pool.PushObj(std::make_shared<Record>(3, "three"));
    EXPECT_EQ(std::any_cast<int>(pool.PopObj()), 1);
    EXPECT_EQ(std::any_cast<std::string>(pool.PopObj()), "two");
    EXPECT_EQ(pool.Count(), 1u);
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_FALSE(pool.PopObj().has_value());
}

}  // namespace
}  // namespace moonport
