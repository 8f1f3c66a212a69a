// The Java bridge: static methods of a Java class reached by name, static object fields (such as
// the player class's current activity) and methods of those objects, with text and integer
// arguments. Handles are owned by the returned objects and released when they go, also on
// failure. An error on the Java side (no such class or method, a thrown exception) arrives as a
// JavaError carrying the Java exception's text.
//
// Two backends implement it: JniBridge (a real JVM through JNI, the device code path) and
// NativeJavaBridge (in-process stand-ins of the app's classes, the desktop default). The program
// installs one with JavaBridge::Install; Current() is what the shell's bridges call.
//
// Needs: nothing of the engine beyond the standard library.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine::java {

// One argument of a Java call: a java.lang.String or an int.
using JavaArg = std::variant<std::string, std::int32_t>;
using JavaArgs = std::vector<JavaArg>;

class JavaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The JNI signature of a void method taking `args`, e.g. "(Ljava/lang/String;I)V"; with
// `returnsText` the method returns a String.
std::string MethodSignature(const JavaArgs& args, bool returnsText = false);

// A handle to an object on the Java side.
class JavaObject {
  public:
    virtual ~JavaObject() = default;
    // Calls the instance method `method` returning void.
    virtual void Call(std::string_view method, const JavaArgs& args) = 0;
};

// A handle to a Java class, found by its dotted name ("com.example.Foo").
class JavaClass {
  public:
    virtual ~JavaClass() = default;
    virtual const std::string& name() const = 0;
    // Calls the static method `method` returning void.
    virtual void CallStatic(std::string_view method, const JavaArgs& args) = 0;
    // Calls the static method `method` returning a String ("" for null).
    virtual std::string CallStaticText(std::string_view method, const JavaArgs& args) = 0;
    // The static field `field` of class type `typeName` (dotted); throws when it is null.
    virtual std::unique_ptr<JavaObject> GetStaticObject(std::string_view field,
                                                        std::string_view typeName) = 0;
};

class JavaBridge {
  public:
    virtual ~JavaBridge() = default;
    // Any thread. Throws JavaError when the class does not exist.
    virtual std::unique_ptr<JavaClass> FindClass(std::string_view dottedName) = 0;
    // Handles (classes and objects) currently held through this bridge.
    virtual int liveHandles() const = 0;
    virtual const char* backendName() const = 0;

    // The installed backend (null before Install). Thread-safe.
    static std::shared_ptr<JavaBridge> Current();
    static void Install(std::shared_ptr<JavaBridge> bridge);
};

}  // namespace engine::java
