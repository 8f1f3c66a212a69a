/*
 * Builds JNI signatures from argument lists and holds the process's one bridge pointer under a
 * mutex; callers get their own shared copy, so a later Install does not pull a bridge from under
 * them.
 */
#include "engine/bridge/JavaBridge.h"

#include <mutex>

namespace engine::java {

std::string MethodSignature(const JavaArgs& args, bool returnsText) {
    std::string sig = "(";
    for (auto& a : args) {
        sig += std::holds_alternative<std::string>(a) ? "Ljava/lang/String;" : "I";
    }
    sig += returnsText ? ")Ljava/lang/String;" : ")V";
    return sig;
}

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<JavaBridge> bridge;
};

// Built on first use, whichever caller comes first.
Slot& TheSlot() {
    static Slot slot;
    return slot;
}

}  // namespace

std::shared_ptr<JavaBridge> JavaBridge::Current() {
    auto& s = TheSlot();
    std::lock_guard lock(s.mutex);
    return s.bridge;
}

void JavaBridge::Install(std::shared_ptr<JavaBridge> bridge) {
    auto& s = TheSlot();
    std::lock_guard lock(s.mutex);
    s.bridge = std::move(bridge);
}

}  // namespace engine::java
