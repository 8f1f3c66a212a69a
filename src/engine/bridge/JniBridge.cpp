/*
 * Runs Java calls through a JVM: text is converted between UTF-8 and UTF-16, arguments become
 * jvalues, and a method is found by the signature derived from those arguments. A call on a class
 * or object first gets the current thread's JNIEnv, then opens a local frame, and turns a pending
 * Java exception into a C++ one before it goes on. Start finds or creates the VM and passes it to
 * Attach, which builds the bridge and binds the player class's sendMessage. Bridge and handles
 * share one small record with the VM pointer and the handle count, so a handle can outlive its
 * bridge.
 */
#include "engine/bridge/JniBridge.h"

#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <mutex>

#include "engine/bridge/SceneMessages.h"

namespace engine::java {

// Held by the bridge and by each GlobalRef; `live` is atomic because handles may be made and
// dropped on different threads.
struct JniBridge::Shared {
    JavaVM* vm = nullptr;
    std::atomic<int> live{0};
};

namespace {

// ---- text between UTF-8 and the JVM's UTF-16 (NewStringUTF's "modified UTF-8" would mangle
// characters outside the basic plane) ----

std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // A byte that starts no sequence, or a sequence cut off by the end of the text, yields
        // U+FFFD and moves on by one byte.
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < s.size()) {
            cp =
                ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        // Above U+FFFF one character takes two UTF-16 units. F0 9F 98 80 decodes to 0x1F600; less
        // 0x10000 that is 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200
        // give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string ToUtf8(const jchar* s, jsize n) {
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (jsize i = 0; i < n; ++i) {
        char32_t cp = s[i];
        // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The extra ++i keeps the low half from being encoded a second time.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes of 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A null Java string reads as empty text, which is how CallStaticText answers "" for null.
std::string ToUtf8(JNIEnv* env, jstring s) {
    if (s == nullptr) {
        return {};
    }
    const jsize n = env->GetStringLength(s);
    const jchar* chars = env->GetStringChars(s, nullptr);
    if (chars == nullptr) {
        return {};
    }
    std::string out = ToUtf8(chars, n);
    // The characters belong to the VM until this call, so they are copied out first.
    env->ReleaseStringChars(s, chars);
    return out;
}

// NewString takes a length, so text with embedded zero characters passes whole. It returns null
// with a Java exception pending when it fails; the caller has to check.
jstring NewText(JNIEnv* env, std::string_view s) {
    std::u16string u = ToUtf16(s);
    return env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size()));
}

// JNI looks classes up by slashed names: "com.example.Foo" becomes "com/example/Foo".
std::string JniName(std::string_view dotted) {
    std::string s(dotted);
    for (char& c : s) {
        if (c == '.') {
            c = '/';
        }
    }
    return s;
}

// ---- errors ----

std::string DescribeThrowable(JNIEnv* env, jthrowable ex) {
    // Expects no exception to be pending, since it calls Java code itself. If toString() throws in
    // turn, the generic class name stands as the text and the second exception is cleared below.
    jclass cls = env->GetObjectClass(ex);
    jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    std::string text = "java.lang.Throwable";
    if (toString != nullptr) {
        auto s = static_cast<jstring>(env->CallObjectMethod(ex, toString));
        if (!env->ExceptionCheck()) {
            text = ToUtf8(env, s);
        }
        env->DeleteLocalRef(s);
    }
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return text;
}

// Turns a pending Java exception into a JavaError (and clears it on the Java side).
void ThrowIfPending(JNIEnv* env) {
    if (!env->ExceptionCheck()) {
        return;
    }
    jthrowable ex = env->ExceptionOccurred();
    // Cleared before the description is made: JNI allows hardly any call, and no call into Java,
    // while an exception is pending. `ex` still refers to the throwable.
    env->ExceptionClear();
    std::string text = DescribeThrowable(env, ex);
    env->DeleteLocalRef(ex);
    throw JavaError(text);
}

// ---- threads and local references ----

struct ThreadDetacher {
    JavaVM* vm;
    // Runs when the thread ends, as the destructor of a thread_local.
    ~ThreadDetacher() { vm->DetachCurrentThread(); }
};

// A JNIEnv is valid only on its own thread, so it is fetched anew for each call and not stored in
// a handle.
JNIEnv* EnvFor(JavaVM* vm) {
    JNIEnv* env = nullptr;
    jint r = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
    if (r == JNI_OK) {
        return env;
    }
    if (r == JNI_EDETACHED && vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
        // Reached just on threads attached here, once per thread. A thread that was already
        // attached, such as the one that created the VM, returns above and is left for its owner
        // to detach.
        thread_local ThreadDetacher detacher{vm};
        return env;
    }
    throw JavaError("java.lang.IllegalStateException: cannot attach this thread to the JVM");
}

// Every local reference made inside the scope goes with it, on success and on failure.
class LocalFrame {
  public:
    explicit LocalFrame(JNIEnv* env) : env_(env) {
        // Asks for room for at least 16 references. If the push fails, the constructor throws and
        // the destructor does not run, so no foreign frame is popped.
        if (env_->PushLocalFrame(16) != 0) {
            env_->ExceptionClear();
            throw JavaError("java.lang.OutOfMemoryError: no room for JNI local references");
        }
    }
    // Null means that no reference is carried out to the enclosing frame: whatever has to outlive
    // the call must be copied or made global before this runs.
    ~LocalFrame() { env_->PopLocalFrame(nullptr); }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

  private:
    JNIEnv* env_;
};

// Fills the array the JNI "A" calls take, in argument order. The strings are local references, so
// the caller must have opened its LocalFrame already.
std::vector<jvalue> ToValues(JNIEnv* env, const JavaArgs& args) {
    std::vector<jvalue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (auto* s = std::get_if<std::string>(&args[i])) {
            values[i].l = NewText(env, *s);
            // Checked per string, because the next NewString must not run with an exception
            // pending.
            ThrowIfPending(env);
        } else {
            values[i].i = std::get<std::int32_t>(args[i]);
        }
    }
    return values;
}

// A global reference counted in the bridge's live handles.
class GlobalRef {
  public:
    GlobalRef(std::shared_ptr<JniBridge::Shared> shared, JNIEnv* env, jobject local)
        : shared_(std::move(shared)), ref_(env->NewGlobalRef(local)) {
        // Throwing here skips the destructor, so the count is raised only once the reference
        // exists.
        if (ref_ == nullptr) {
            throw JavaError("java.lang.OutOfMemoryError: no room for a JNI global reference");
        }
        ++shared_->live;
    }
    // May run on a thread that has not used the VM before; EnvFor then attaches it. The JavaError
    // is caught because an exception leaving a destructor would end the program.
    ~GlobalRef() {
        try {
            EnvFor(shared_->vm)->DeleteGlobalRef(ref_);
        } catch (const JavaError&) {
            // the thread cannot reach the VM any more: the reference goes with the VM
        }
        // Outside the try, so that the count falls even when the reference could not be deleted.
        --shared_->live;
    }
    // A copy would delete the same global reference twice.
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;
    jobject get() const { return ref_; }
    JavaVM* vm() const { return shared_->vm; }
    const std::shared_ptr<JniBridge::Shared>& shared() const { return shared_; }

  private:
    std::shared_ptr<JniBridge::Shared> shared_;
    jobject ref_;
};

class JniObject : public JavaObject {
  public:
    JniObject(std::shared_ptr<JniBridge::Shared> shared, JNIEnv* env, jobject local)
        : ref_(std::move(shared), env, local) {}

    // The argument types choose the overload: a text and an int look for "(Ljava/lang/String;I)V",
    // so an int passed for a declared String finds no method.
    void Call(std::string_view method, const JavaArgs& args) override {
        JNIEnv* env = EnvFor(ref_.vm());
        LocalFrame frame(env);
        jclass cls = env->GetObjectClass(ref_.get());
        jmethodID id = env->GetMethodID(cls, std::string(method).c_str(), MethodSignature(args).c_str());
        // A failed lookup leaves a NoSuchMethodError pending and a null id, which must not reach
        // the call below.
        ThrowIfPending(env);
        auto values = ToValues(env, args);
        env->CallVoidMethodA(ref_.get(), id, values.data());
        ThrowIfPending(env);
    }

  private:
    GlobalRef ref_;
};

class JniClass : public JavaClass {
  public:
    JniClass(std::shared_ptr<JniBridge::Shared> shared, JNIEnv* env, jclass local, std::string name)
        : ref_(std::move(shared), env, local), name_(std::move(name)) {}

    const std::string& name() const override { return name_; }

    void CallStatic(std::string_view method, const JavaArgs& args) override {
        JNIEnv* env = EnvFor(ref_.vm());
        LocalFrame frame(env);
        jmethodID id = StaticMethod(env, method, MethodSignature(args));
        auto values = ToValues(env, args);
        env->CallStaticVoidMethodA(cls(), id, values.data());
        ThrowIfPending(env);
    }

    std::string CallStaticText(std::string_view method, const JavaArgs& args) override {
        JNIEnv* env = EnvFor(ref_.vm());
        LocalFrame frame(env);
        jmethodID id = StaticMethod(env, method, MethodSignature(args, true));
        auto values = ToValues(env, args);
        auto result = static_cast<jstring>(env->CallStaticObjectMethodA(cls(), id, values.data()));
        ThrowIfPending(env);
        // The text is copied out while the frame still holds `result`; the frame is popped after
        // the return value is built.
        return ToUtf8(env, result);
    }

    // JNI finds a field by its declared type, not by the class of the object in it:
    // "android.app.Activity" becomes "Landroid/app/Activity;", and a subclass or interface name
    // would not match.
    std::unique_ptr<JavaObject> GetStaticObject(std::string_view field, std::string_view typeName) override {
        JNIEnv* env = EnvFor(ref_.vm());
        LocalFrame frame(env);
        const std::string sig = "L" + JniName(typeName) + ";";
        jfieldID id = env->GetStaticFieldID(cls(), std::string(field).c_str(), sig.c_str());
        ThrowIfPending(env);
        jobject value = env->GetStaticObjectField(cls(), id);
        ThrowIfPending(env);
        if (value == nullptr) {
            throw JavaError("java.lang.NullPointerException: " + name_ + "." + std::string(field) +
                            " is null");
        }
        // The new handle takes its own global reference before the frame drops the local one.
        return std::make_unique<JniObject>(ref_.shared(), env, value);
    }

  private:
    jclass cls() const { return static_cast<jclass>(ref_.get()); }
    // Gives a usable id or throws, so callers need no null check.
    jmethodID StaticMethod(JNIEnv* env, std::string_view method, const std::string& sig) {
        jmethodID id = env->GetStaticMethodID(cls(), std::string(method).c_str(), sig.c_str());
        ThrowIfPending(env);
        return id;
    }

    GlobalRef ref_;
    std::string name_;
};

// Called by the VM on whichever Java thread invoked sendMessage. The texts are copied into C++
// strings, so nothing of the Java side is kept after the return.
void JNICALL SendMessageNative(JNIEnv* env, jclass, jstring object, jstring method, jstring text) {
    SceneMessages::Post(ToUtf8(env, object), ToUtf8(env, method), ToUtf8(env, text));
}

using CreateVmFn = jint(JNICALL*)(JavaVM**, void**, void*);
using CreatedVmsFn = jint(JNICALL*)(JavaVM**, jsize, jsize*);

// Makes looking for a running VM and creating one a single step; two threads starting at once
// would otherwise both try to create it.
std::mutex& StartMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<JniBridge> JniBridge::Start(const JniOptions& options) {
    std::lock_guard lock(StartMutex());
    // The library stays loaded for the life of the process, as the VM does.
    void* lib = dlopen(options.libjvm.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        throw JavaError("cannot load the JVM '" + options.libjvm +
                        "': " + (why != nullptr ? why : "unknown"));
    }
    auto created = reinterpret_cast<CreatedVmsFn>(dlsym(lib, "JNI_GetCreatedJavaVMs"));
    auto create = reinterpret_cast<CreateVmFn>(dlsym(lib, "JNI_CreateJavaVM"));
    if (created == nullptr || create == nullptr) {
        throw JavaError("'" + options.libjvm + "' is not a JVM library (no JNI_CreateJavaVM)");
    }
    JavaVM* vm = nullptr;
    jsize count = 0;
    // Creates a VM only when the process has none. When one is running it is joined as it is, and
    // the class path and options given here have no effect on it.
    if (created(&vm, 1, &count) != JNI_OK || count == 0) {
        std::vector<std::string> texts = {"-Djava.class.path=" + options.classPath,
                                          "-Xrs"};  // the JVM leaves SIGINT, SIGTERM and SIGQUIT to us
        // All options are added before the loop below takes raw pointers into the strings; growing
        // `texts` afterwards could move them. `texts` must also live until `create` returns.
        texts.insert(texts.end(), options.vmOptions.begin(), options.vmOptions.end());
        std::vector<JavaVMOption> vmOptions(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            vmOptions[i].optionString = texts[i].data();
            vmOptions[i].extraInfo = nullptr;
        }
        JavaVMInitArgs init{};
        init.version = JNI_VERSION_1_8;
        init.nOptions = static_cast<jint>(vmOptions.size());
        init.options = vmOptions.data();
        // An option the VM does not know makes the start fail instead of being passed over.
        init.ignoreUnrecognized = JNI_FALSE;
        JNIEnv* env = nullptr;
        jint r = create(&vm, reinterpret_cast<void**>(&env), &init);
        if (r != JNI_OK) {
            throw JavaError("cannot start the JVM (JNI_CreateJavaVM returned " + std::to_string(r) + ")");
        }
    }
    return Attach(vm, options.playerClass);
}

// Both ways in end here. The constructor is private, hence `new` and not make_shared. An empty
// player class gives a bridge without incoming messages.
std::shared_ptr<JniBridge> JniBridge::Attach(void* javaVm, const std::string& playerClass) {
    auto shared = std::make_shared<Shared>();
    shared->vm = static_cast<JavaVM*>(javaVm);
    std::shared_ptr<JniBridge> bridge(new JniBridge(std::move(shared)));
    bridge->BindMessages(playerClass);
    return bridge;
}

void JniBridge::BindMessages(const std::string& playerClass) {
    if (playerClass.empty()) {
        return;
    }
    JNIEnv* env = EnvFor(shared_->vm);
    LocalFrame frame(env);
    jclass cls = env->FindClass(JniName(playerClass).c_str());
    if (cls == nullptr) {
        env->ExceptionClear();  // an app without the player class sends no messages
        return;
    }
    // The JNI struct has non-const char pointers, hence the casts. The signature must match the
    // Java declaration and the three jstring parameters of SendMessageNative.
    JNINativeMethod method{const_cast<char*>("sendMessage"),
                           const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
                           reinterpret_cast<void*>(&SendMessageNative)};
    // Fails when the class declares no such native method. The exception is cleared so that the
    // next JNI call can run, and the bridge works on without messages.
    if (env->RegisterNatives(cls, &method, 1) != 0) {
        env->ExceptionClear();
    }
}

std::unique_ptr<JavaClass> JniBridge::FindClass(std::string_view dottedName) {
    JNIEnv* env = EnvFor(shared_->vm);
    LocalFrame frame(env);
    jclass cls = env->FindClass(JniName(dottedName).c_str());
    // An unknown class leaves an exception pending; it is thrown here, before a handle could be
    // made from a null class.
    ThrowIfPending(env);
    return std::make_unique<JniClass>(shared_, env, cls, std::string(dottedName));
}

// Counts class and object handles together, since both own one GlobalRef.
int JniBridge::liveHandles() const {
    return shared_->live.load();
}

}  // namespace engine::java
