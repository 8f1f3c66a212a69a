// Hooks: how a lower library calls into the libraries above it. A library declares each call it
// needs as a named `engine::Hook<Signature>` (a static member, or a member of its one hook
// record), optionally with a fallback; the program's composition root installs the real
// function at start-up. Every named hook is listed in a registry, so the root can name any hook
// that nobody installed instead of letting it fall back silently.
//
//   static inline engine::Hook<void()> preloadShader{"GameInit.preloadShader"};
//   ...
//   GameInit::preloadShader = [] { Utility::PreloadShader(); };   // the composition root
//   if (preloadShader) preloadShader();                            // the library
//
// Main thread only (hooks are installed before the frame loop starts).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

class HookBase {
  public:
    const char* name() const { return name_; }
    // True once a function was installed (a fallback alone does not count).
    virtual bool installed() const = 0;

    // The names of the registered hooks nobody installed, sorted, each once.
    static std::vector<std::string> Uninstalled();
    // Every registered hook's name, sorted, each once.
    static std::vector<std::string> All();

  protected:
    explicit HookBase(const char* name);
    HookBase(const HookBase& other);
    HookBase& operator=(const HookBase&) { return *this; }
    virtual ~HookBase();

  private:
    const char* name_;
};

template <class Signature>
class Hook;

template <class R, class... Args>
class Hook<R(Args...)> : public HookBase {
  public:
    using Function = std::function<R(Args...)>;

    explicit Hook(const char* name, Function fallback = {})
        : HookBase(name), fallback_(std::move(fallback)) {}
    Hook(const Hook& other) = default;
    Hook& operator=(const Hook& other) {
        fn_ = other.fn_;
        fallback_ = other.fallback_;
        return *this;
    }
    ~Hook() override = default;

    // Installs `fn` (a lambda, a function, or nullptr to uninstall).
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Hook>) Hook& operator=(F&& fn) {
        fn_ = std::forward<F>(fn);
        return *this;
    }
    void SetFallback(Function fallback) { fallback_ = std::move(fallback); }

    bool installed() const override { return static_cast<bool>(fn_); }
    // Something can be called: the installed function or the fallback.
    explicit operator bool() const { return fn_ || fallback_; }

    // Calls the installed function, else the fallback; throws std::logic_error naming the hook
    // when there is neither.
    R operator()(Args... args) const {
        if (fn_) {
            return fn_(std::forward<Args>(args)...);
        }
        if (fallback_) {
            return fallback_(std::forward<Args>(args)...);
        }
        throw std::logic_error(std::string("the hook '") + name() + "' is not installed");
    }

  private:
    Function fn_;
    Function fallback_;
};

}  // namespace engine
