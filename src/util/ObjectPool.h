// Reuse of short-lived objects: a process-wide pool of idle objects keyed by their exact run-time
// type, and a small per-instance queue of arbitrary values (scripts keep their own values in one).
#pragma once

#include <any>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace moonport {

class ObjectPool {
  public:
    using Factory = std::function<std::shared_ptr<void>()>;

    // Appends obj to the idle list of its run-time type. The object is stored by the address of its
    // complete object, so a Derived pushed through a Base pointer comes back from Pop<Derived>().
    template <class T>
    static void Push(std::shared_ptr<T> obj) {
        if (!obj) {
            ThrowNullPush();
        }
        const std::type_index type = typeid(*obj);
        if constexpr (std::is_polymorphic_v<T>) {
            void* complete = dynamic_cast<void*>(obj.get());
            Push(type, std::shared_ptr<void>(std::move(obj), complete));
        } else {
            Push(type, std::shared_ptr<void>(std::move(obj)));
        }
    }

    // Runtime-typed form: `obj` must point at a complete object whose type is `type`.
    static void Push(std::type_index type, std::shared_ptr<void> obj);

    // The oldest idle object of exactly type T, or a new T built from args when there is none.
    template <class T, class... Args>
    static std::shared_ptr<T> Pop(Args&&... args) {
        if (std::shared_ptr<void> idle = Take(typeid(T))) {
            return std::static_pointer_cast<T>(std::move(idle));
        }
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    // Runtime-typed form: the oldest idle object of `type`, or whatever `factory` makes (nothing
    // when no factory is given).
    static std::shared_ptr<void> Pop(std::type_index type, const Factory& factory);

    // Forgets the idle list of a type; the objects in it are released.
    template <class T>
    static void Remove() {
        Remove(typeid(T));
    }
    static void Remove(std::type_index type);

    // Number of idle objects of a type (0 for a type never pushed).
    static std::size_t IdleCount(std::type_index type);

    // Instance queue.
    void PushObj(std::any obj);
    // Removes and returns the first value; an empty std::any when the queue is empty.
    std::any PopObj();
    void Clear();
    std::size_t Count() const { return objs_.size(); }

  private:
    static std::shared_ptr<void> Take(std::type_index type);
    [[noreturn]] static void ThrowNullPush();

    std::deque<std::any> objs_;
};

}  // namespace moonport
