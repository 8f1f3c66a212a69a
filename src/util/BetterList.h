// A growable array list whose backing arrays are recycled through a per-element-type pool of free
// arrays grouped by length, so that lists filled and released every frame allocate nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace moonport {

// Not thread-safe: the free-array pool of each element type is shared and unsynchronised, so every
// list of one element type must be used from the same (main) thread.
template <class T>
class BetterList {
  public:
    // One backing array; moving it between lists and the pool keeps its storage (and address).
    struct Array {
        std::unique_ptr<T[]> data;
        std::int32_t length = 0;
    };

    // Free arrays of exactly one length.
    struct BufferPoolNode {
        std::int32_t bufferLength = 0;
        std::list<Array> bufferPool;
    };

    BetterList() = default;
    BetterList(const BetterList&) = delete;
    BetterList& operator=(const BetterList&) = delete;
    BetterList(BetterList&& other) noexcept
        : buffer_(std::exchange(other.buffer_, Array{})), size_(std::exchange(other.size_, 0)) {}
    BetterList& operator=(BetterList&& other) noexcept {
        buffer_ = std::exchange(other.buffer_, Array{});
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::int32_t Size() const { return size_; }
    // Length of the backing array (0 without one).
    std::int32_t Capacity() const { return buffer_.length; }
    T* Data() { return buffer_.data.get(); }
    const T* Data() const { return buffer_.data.get(); }

    // Unchecked against size_, like the raw array; only the array bounds matter.
    T& operator[](std::int32_t i) { return buffer_.data[i]; }
    const T& operator[](std::int32_t i) const { return buffer_.data[i]; }

    T* begin() { return buffer_.data.get(); }
    T* end() { return buffer_.data.get() + size_; }
    const T* begin() const { return buffer_.data.get(); }
    const T* end() const { return buffer_.data.get() + size_; }

    // Forgets the items but keeps the array and its contents.
    void Clear() { size_ = 0; }

    // Forgets the items and hands the array back to the pool.
    void Release() {
        size_ = 0;
        RecycleBuffer(std::move(buffer_));
        buffer_ = Array{};
    }

    void Add(const T& item) { Add(T(item)); }
    void Add(T&& item) {
        if (!buffer_.data || size_ == buffer_.length) {
            AllocateMore(1, false);
        }
        buffer_.data[size_++] = std::move(item);
    }

    // Indexes outside [0, size) append.
    void Insert(std::int32_t index, T item) {
        if (!buffer_.data || size_ == buffer_.length) {
            AllocateMore(1, false);
        }
        if (index >= 0 && index < size_) {
            std::move_backward(begin() + index, end(), end() + 1);
            buffer_.data[index] = std::move(item);
        } else {
            buffer_.data[size_] = std::move(item);
        }
        ++size_;
    }

    // A collection without storage counts as missing and does nothing. Copies
    // min(collection length, rangeCount) items starting at collectionStartIndex.
    void InsertRange(std::int32_t index, std::int32_t collectionStartIndex, std::span<const T> collection,
                     std::int32_t rangeCount) {
        if (collection.data() == nullptr) {
            return;
        }
        if (index < 0 || index > size_) {
            throw std::out_of_range("BetterList: insert index " + std::to_string(index) + " is outside [0, " +
                                    std::to_string(size_) + "]");
        }
        const std::int64_t n =
            std::min<std::int64_t>(static_cast<std::int64_t>(collection.size()), rangeCount);
        if (n <= 0) {
            return;
        }
        if (collectionStartIndex < 0 ||
            collectionStartIndex + n > static_cast<std::int64_t>(collection.size())) {
            throw std::out_of_range("BetterList: range of " + std::to_string(n) + " from " +
                                    std::to_string(collectionStartIndex) + " exceeds a collection of " +
                                    std::to_string(collection.size()));
        }
        const std::int64_t needed = static_cast<std::int64_t>(size_) + n;
        CheckLength(needed);
        const T* source = collection.data() + collectionStartIndex;
        // The source may live in our own array, which growing or shifting would disturb.
        std::vector<T> copy;
        const std::less<const T*> before;
        if (buffer_.data && before(source, begin() + buffer_.length) && before(begin(), source + n)) {
            copy.assign(source, source + n);
            source = copy.data();
        }
        if (!buffer_.data || needed > buffer_.length) {
            AllocateMore(static_cast<std::int32_t>(needed), false);
        }
        if (index < size_) {
            std::move_backward(begin() + index, end(), end() + n);
        }
        std::copy(source, source + n, begin() + index);
        size_ = static_cast<std::int32_t>(needed);
    }

    void InsertRange(std::int32_t index, std::span<const T> collection, std::int32_t rangeCount) {
        InsertRange(index, 0, collection, rangeCount);
    }

    void AddRange(std::span<const T> collection, std::int32_t rangeCount) {
        InsertRange(size_, collection, rangeCount);
    }

    // Grows to exactly the combined size with a fresh array; the pool is not involved.
    void AddRange(const BetterList& other) {
        const std::int32_t count = other.size_;
        const std::int64_t needed = static_cast<std::int64_t>(size_) + count;
        CheckLength(needed);
        if (buffer_.length < needed) {
            Array resized = NewArray(static_cast<std::int32_t>(needed));
            std::move(begin(), end(), resized.data.get());
            buffer_ = std::move(resized);
        }
        // Read other's array only now: when other is this list, it is the resized one.
        std::copy(other.begin(), other.begin() + count, begin() + size_);
        size_ += count;
    }

    bool Contains(const T& item) const { return IndexOf(item) != -1; }

    std::int32_t IndexOf(const T& item) const {
        for (std::int32_t i = 0; i < size_; ++i) {
            if (buffer_.data[i] == item) {
                return i;
            }
        }
        return -1;
    }

    bool Remove(const T& item) {
        const std::int32_t index = IndexOf(item);
        if (index == -1) {
            return false;
        }
        RemoveAt(index);
        return true;
    }

    void RemoveAt(std::int32_t index) {
        if (index < 0 || index >= size_) {
            return;
        }
        std::move(begin() + index + 1, end(), begin() + index);
        --size_;
        buffer_.data[size_] = T{};
    }

    // The last item, or a default value when the list is empty.
    T Pop() {
        if (size_ == 0) {
            return T{};
        }
        --size_;
        T item = std::move(buffer_.data[size_]);
        buffer_.data[size_] = T{};
        return item;
    }

    // Trims the array to exactly size and returns it; the list keeps owning it, so the view lasts
    // until the list next changes its array. Empty for an empty list (whose array is pooled).
    std::span<T> ToArray() {
        Trim();
        return std::span<T>(buffer_.data.get(), static_cast<std::size_t>(size_));
    }

    // Stable exchange sort. `comparer(a, b)` returns > 0 when a must come after b. Each pass starts
    // just before the first disorder that the previous pass found, so nearly sorted lists are cheap.
    template <class Comparer>
    void Sort(Comparer&& comparer) {
        bool changed = true;
        std::int32_t start = 0;
        while (changed) {
            changed = false;
            for (std::int32_t i = start; i < size_ - 1; ++i) {
                if (comparer(buffer_.data[i], buffer_.data[i + 1]) > 0) {
                    std::swap(buffer_.data[i], buffer_.data[i + 1]);
                    changed = true;
                } else if (!changed) {
                    start = i == 0 ? 0 : i - 1;
                }
            }
        }
    }

    // Pool inspection for tests and diagnostics: (length, free arrays) per group, shortest first.
    static std::vector<std::pair<std::int32_t, std::int32_t>> PooledGroups() {
        std::vector<std::pair<std::int32_t, std::int32_t>> groups;
        for (const BufferPoolNode& node : Pools().bufferMap) {
            groups.emplace_back(node.bufferLength, static_cast<std::int32_t>(node.bufferPool.size()));
        }
        return groups;
    }

    // Drops every pooled array and spare node of this element type (test isolation).
    static void ResetPools() {
        Pools().bufferMap.clear();
        Pools().invalidNode.clear();
    }

  private:
    static constexpr std::int32_t kMinLength = 32;

    struct PoolState {
        std::list<BufferPoolNode> bufferMap;  // ascending bufferLength
        std::list<Array> invalidNode;         // spare list nodes, their arrays empty
    };

    static PoolState& Pools() {
        static PoolState state;
        return state;
    }

    static Array NewArray(std::int32_t length) { return Array{std::make_unique<T[]>(length), length}; }

    static void CheckLength(std::int64_t length) {
        if (length > std::numeric_limits<std::int32_t>::max()) {
            throw std::overflow_error("BetterList: length " + std::to_string(length) + " is too large");
        }
    }

    void AllocateMore(std::int32_t min, bool precise) {
        std::int64_t length;
        if (precise) {
            length = std::max(min, kMinLength);
        } else {
            length = buffer_.data
                         ? std::max<std::int64_t>(2 * static_cast<std::int64_t>(buffer_.length), kMinLength)
                         : kMinLength;
            if (length < min) {
                length = (std::max(kMinLength, min) / kMinLength) * 2 * static_cast<std::int64_t>(kMinLength);
            }
        }
        CheckLength(length);

        BufferPoolNode& group = GetCachedBufferPoolNode(static_cast<std::int32_t>(length), false);
        if (!group.bufferPool.empty()) {
            // The previous array is dropped here rather than pooled.
            Array reused = std::move(group.bufferPool.front());
            std::move(begin(), end(), reused.data.get());
            buffer_ = std::move(reused);
            PoolState& pools = Pools();
            pools.invalidNode.splice(pools.invalidNode.end(), group.bufferPool, group.bufferPool.begin());
            return;
        }
        Array fresh = NewArray(static_cast<std::int32_t>(length));
        std::move(begin(), end(), fresh.data.get());
        RecycleBuffer(std::exchange(buffer_, std::move(fresh)));
    }

    static BufferPoolNode& GetCachedBufferPoolNode(std::int32_t length, bool strict) {
        std::list<BufferPoolNode>& map = Pools().bufferMap;
        auto it = map.begin();
        for (; it != map.end(); ++it) {
            if (strict ? it->bufferLength == length : it->bufferLength >= length) {
                return *it;
            }
            if (it->bufferLength > length) {
                break;
            }
        }
        // `it` is the first longer group (or the end), which keeps the map sorted.
        return *map.insert(it, BufferPoolNode{length, {}});
    }

    static void RecycleBuffer(Array array) {
        if (!array.data) {
            return;
        }
        BufferPoolNode& group = GetCachedBufferPoolNode(array.length, true);
        std::list<Array>& spare = Pools().invalidNode;
        if (spare.empty()) {
            group.bufferPool.push_back(std::move(array));
            return;
        }
        spare.back() = std::move(array);
        group.bufferPool.splice(group.bufferPool.end(), spare, std::prev(spare.end()));
    }

    // Fits the array to exactly size_; an empty list gives its array back.
    void Trim() {
        if (size_ > 0) {
            if (size_ < buffer_.length) {
                Array exact = NewArray(size_);
                std::move(begin(), end(), exact.data.get());
                RecycleBuffer(std::exchange(buffer_, std::move(exact)));
            }
        } else {
            RecycleBuffer(std::move(buffer_));
            buffer_ = Array{};
        }
    }

    Array buffer_;
    std::int32_t size_ = 0;
};

}  // namespace moonport
