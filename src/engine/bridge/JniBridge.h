// The Java bridge over JNI: the code path a device build runs. On a device the app's Java side
// loads the shell, which attaches to that VM (Attach); on desktop the shell starts a JVM in the
// process from libjvm (Start), which the tests use with small Java classes of their own.
//
// Every call runs in a JNI local frame that is popped on the way out, so local references are
// released also when the call fails; class and object handles are global references deleted by
// their owners. A pending Java exception becomes a JavaError with the throwable's toString().
// Threads that are not attached to the VM are attached on first use and detached when they end.
//
// The player class may declare `static native void sendMessage(String object, String method,
// String text)`: it is bound to SceneMessages::Post, so Java code can message scene objects.
//
// Needs: jni.h at build time, libjvm at run time (opened with dlopen), SceneMessages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/bridge/JavaBridge.h"

namespace engine::java {

struct JniOptions {
    std::string libjvm;                  // path of libjvm.so
    std::string classPath;               // -Djava.class.path
    std::vector<std::string> vmOptions;  // further JVM options
    std::string playerClass;             // dotted name; its sendMessage native is bound if present
};

class JniBridge : public JavaBridge {
  public:
    // Starts the process's JVM (or joins the one already running: a process has at most one).
    // Throws JavaError when libjvm cannot be loaded or the VM does not start.
    static std::shared_ptr<JniBridge> Start(const JniOptions& options);
    // Uses a VM that is already running (a JavaVM*, as handed to JNI_OnLoad).
    static std::shared_ptr<JniBridge> Attach(void* javaVm, const std::string& playerClass);

    std::unique_ptr<JavaClass> FindClass(std::string_view dottedName) override;
    int liveHandles() const override;
    const char* backendName() const override { return "jni"; }

    struct Shared;

  private:
    explicit JniBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void BindMessages(const std::string& playerClass);
    std::shared_ptr<Shared> shared_;
};

}  // namespace engine::java
