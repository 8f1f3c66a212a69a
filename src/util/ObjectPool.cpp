#include "util/ObjectPool.h"

#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace moonport {

namespace {

using IdleLists = std::unordered_map<std::type_index, std::deque<std::shared_ptr<void>>>;

// Created on first use so that objects pushed during static initialisation of other units are safe.
IdleLists& Content() {
    static IdleLists content;
    return content;
}

// Pools are used in bursts of one type (the network events): remember the last list, since
// hashing a type index hashes its name. Node addresses stay valid until the list is erased.
struct LastList {
    std::optional<std::type_index> type;
    std::deque<std::shared_ptr<void>>* list = nullptr;
};

LastList& Last() {
    static LastList last;
    return last;
}

std::deque<std::shared_ptr<void>>& ListFor(std::type_index type) {
    LastList& last = Last();
    if (last.type && *last.type == type) {
        return *last.list;
    }
    auto& list = Content()[type];
    last.type = type;
    last.list = &list;
    return list;
}

}  // namespace

void ObjectPool::Push(std::type_index type, std::shared_ptr<void> obj) {
    if (!obj) {
        ThrowNullPush();
    }
    ListFor(type).push_back(std::move(obj));
}

std::shared_ptr<void> ObjectPool::Take(std::type_index type) {
    auto& list = ListFor(type);
    if (list.empty()) {
        return nullptr;
    }
    std::shared_ptr<void> obj = std::move(list.front());
    list.pop_front();
    return obj;
}

std::shared_ptr<void> ObjectPool::Pop(std::type_index type, const Factory& factory) {
    if (std::shared_ptr<void> idle = Take(type)) {
        return idle;
    }
    return factory ? factory() : nullptr;
}

void ObjectPool::Remove(std::type_index type) {
    Last() = {};
    Content().erase(type);
}

std::size_t ObjectPool::IdleCount(std::type_index type) {
    const IdleLists& content = Content();
    auto it = content.find(type);
    return it == content.end() ? 0 : it->second.size();
}

void ObjectPool::ThrowNullPush() {
    throw std::runtime_error("ObjectPool: cannot pool a null object");
}

void ObjectPool::PushObj(std::any obj) {
    objs_.push_back(std::move(obj));
}

std::any ObjectPool::PopObj() {
    if (objs_.empty()) {
        return {};
    }
    std::any obj = std::move(objs_.front());
    objs_.pop_front();
    return obj;
}

void ObjectPool::Clear() {
    objs_.clear();
}

}  // namespace moonport
