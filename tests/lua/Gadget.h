// Test-only shell classes through which the tests exercise the script binding layer: a base
// class, a derived class with overloads and callbacks, a value type and a static class.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lua/bind/Binding.h"

namespace moonport::test {

struct Vec2 {
    double x = 0;
    double y = 0;
    double Length() const { return std::hypot(x, y); }
};

// Counts its destructions, to prove that C++ frames unwind before a Lua error is raised.
struct ScopeGuard {
    static inline int destroyed = 0;
    ~ScopeGuard() { ++destroyed; }
};

class Widget {
  public:
    explicit Widget(std::string widgetId) : id(std::move(widgetId)) {}
    virtual ~Widget() = default;

    int Size() const { return size; }
    void Resize(int newSize) { size = newSize; }

    std::string name = "widget";
    const std::string id;
    int size = 1;
};

class Gadget : public Widget, public std::enable_shared_from_this<Gadget> {
  public:
    using Widget::Widget;

    static std::shared_ptr<Gadget> Create(const std::string& id) {
        ++created;
        return std::make_shared<Gadget>(id);
    }

    // A gadget made for a script: the script's handle owns it.
    static lua::bind::ScriptOwned<Gadget> Make(const std::string& id) {
        auto gadget = Create(id);
        lastMade = gadget;
        return {gadget};
    }

    int Add(int a) { return total += a; }
    int Add(int a, int b) { return total += a + b; }
    std::string Describe(const std::string& text) const { return "text:" + text; }
    std::string Describe(bool flag) const { return flag ? "flag:on" : "flag:off"; }
    std::string Describe(double number) const { return "number:" + std::to_string(number).substr(0, 3); }

    void Fail(const std::string& why) {
        ScopeGuard guard;
        std::string owned = "owned text long enough to live on the heap: " + why;
        throw std::runtime_error(why);
    }

    void Listen(lua::bind::Function listener) { listeners.push_back(std::move(listener)); }
    // Calls every listener with this gadget and `n`, on the calling (main) thread.
    void Fire(int n) {
        for (const auto& listener : listeners) {
            listener.Call({lua::bind::ObjectValue(shared_from_this()), lua::Value(n)});
        }
    }

    static inline int created = 0;
    static inline std::shared_ptr<Gadget> current;
    static inline std::weak_ptr<Gadget> lastMade;

    int total = 0;
    Vec2 position;
    std::shared_ptr<Widget> child;
    lua::bind::Function onChanged;
    std::vector<lua::bind::Function> listeners;
};

struct GadgetTools {
    static inline int counter = 0;
    static int Sum(int a, int b) { return a + b; }
    static std::string Version() { return "1.2"; }
};

const lua::bind::ClassInfo& WrapGadget();

}  // namespace moonport::test
