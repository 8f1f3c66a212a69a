/*
 * Binds the static class Localization for scripts, plus a small class for the object behind
 * Localization.instance. Many entries pass straight to the C++ statics, while those with a
 * variable number of arguments read the Lua stack themselves inside lua::Guarded. A load function
 * set by a script is held in two forms: the Lua function, so that it can be read back, and a C++
 * adapter that Localization can call. The loadFunction setter must keep the two in step.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/content/Asset.h"
#include "lua/LuaStack.h"
#include "lua/bind/Binding.h"
#include "ui/Localization.h"

namespace moonport {
namespace {

// The script's load function, if it set one; Localization keeps the C++ adapter.
lua::bind::Function& ScriptLoadFunction() {
    // Returned by reference because the loadFunction setter assigns through it. Until a script
    // sets one it is a default-constructed function.
    static lua::bind::Function fn;
    return fn;
}

// Collects the arguments from index first to the end, in order. One that is not a string throws,
// so the caller gets the complete list or none of it.
std::vector<std::string> Names(lua_State* L, int first) {
    std::vector<std::string> names;
    for (const lua::Value& name : lua::bind::Arguments(L, first)) {
        if (!name.IsString()) {
            throw lua::ScriptError("invalid arguments to Localization.SetLanguage!");
        }
        names.push_back(name.AsString());
    }
    return names;
}

// Format(key, ...): numbers stay numbers for the format items, everything else is its text.
int FormatFromLua(lua_State* L) {
    // A raw function gets the bare Lua state, so it reads its own arguments and returns the number
    // of results it has pushed.
    return lua::Guarded(L, [L] {
        std::string key(lua::ToStringView(L, 1));
        std::vector<FormatArg> args;
        const lua::Values values = lua::bind::Arguments(L, 2);
        for (std::size_t k = 0; k < values.size(); ++k) {
            // Integers are tested before numbers, since in Lua an integer is a number too. With
            // the tests swapped, 3 could reach the format item as a floating-point value.
            if (values[k].IsInteger()) {
                args.emplace_back(values[k].AsInteger());
            } else if (values[k].IsNumber()) {
                args.emplace_back(values[k].AsNumber());
            } else {
                // ToText reads from the stack, not from values, so the position has to be
                // converted. values[0] is argument 2, because the key is argument 1: in
                // Format("k", 7, true) the value true is values[1] and lies at index 3.
                args.emplace_back(lua::bind::ToText(L, static_cast<int>(k) + 2));
            }
        }
        return lua::bind::Push(L, Localization::Format(key, args));
    });
}

// Localization.instance: one object for the life of the process.
std::shared_ptr<Localization::ins> Instance() {
    // The deleter does nothing because the object is not owned here, only borrowed by reference
    // from Localization::instance(). The default deleter would try to delete it when the last
    // pointer goes.
    static const std::shared_ptr<Localization::ins> instance(&Localization::instance(), [](auto*) {});
    return instance;
}

}  // namespace

// The class of Localization.instance: Get(text) answers its argument.
const lua::bind::ClassInfo& WrapLocalizationInstance() {
    using D = lua::bind::Def<Localization::ins>;
    static const lua::bind::ClassInfo info = D::Class(
        "LocalizationInstance",
        {
            D::Method("Get", [](const Localization::ins& i, const std::string& text) { return i.Get(text); }),
        });
    return info;
}

const lua::bind::ClassInfo& WrapLocalization() {
    using D = lua::bind::Def<>;
    // Set has two forms, told apart by the second argument: raw bytes to be handed on as they are,
    // or a ready table of string keys and string values, which is moved into Localization.
    static const lua::bind::ClassInfo info = D::StaticClass(
        "Localization",
        {
            D::StaticMethod("Get", [](const std::string& key) { return Localization::Get(key); }),
            D::StaticMethod("GetText", [](const std::string& key) { return Localization::GetText(key); }),
            D::StaticMethod("Format", D::Raw(FormatFromLua, "(key: string, ...: any) -> string")),
            D::StaticMethod("Load",
                            [](const engine::Asset& asset) {
                                // Casting the pointer gives null for another asset type instead of
                                // throwing std::bad_cast, which lets the error below name the type
                                // and the asset the script passed.
                                const auto* text = dynamic_cast<const engine::TextAsset*>(&asset);
                                if (text == nullptr) {
                                    throw lua::ScriptError("Localization.Load needs a text asset, not a " +
                                                           std::string(asset.TypeName()) + " ('" +
                                                           asset.name() + "')");
                                }
                                Localization::Load(*text);
                            }),
            D::StaticMethod(
                "Set",
                [](const std::string& name, const engine::Bytes& bytes) { Localization::Set(name, bytes); },
                [](const std::string& name, std::map<std::string, std::string> dictionary) {
                    Localization::Set(name, std::move(dictionary));
                }),
            D::StaticMethod("SetLanguage", D::Raw(
                                               [](lua_State* L) {
                                                   return lua::Guarded(L, [L] {
                                                       // Names finishes before SetLanguage is called, so a
                                                       // bad argument raises the error without touching the
                                                       // current language. Index 1 is used because there is
                                                       // no leading key, unlike in Format.
                                                       Localization::SetLanguage(Names(L, 1));
                                                       return 0;
                                                   });
                                               },
                                               "(...: string)")),
            D::StaticMethod("SetKeyLang", D::Raw(
                                              [](lua_State* L) {
                                                  return lua::Guarded(L, [L] {
                                                      Localization::SetKeyLang(Names(L, 1));
                                                      return 0;
                                                  });
                                              },
                                              "(...: string)")),
            D::StaticMethod("LoadLanguageConfig", [] { Localization::LoadLanguageConfig(); }),
            D::StaticMethod("TestLoadFunction",
                            [](const std::string& name) -> std::optional<engine::Bytes> {
                                return Localization::TestLoadFunction(name);
                            }),
            D::StaticProperty(
                "language", [] { return Localization::language(); },
                [](const std::string& value) { Localization::language(value); }),
            D::StaticField("localizationHasBeenSet", &Localization::localizationHasBeenSet),
            D::StaticReadOnly("instance", [] { return Instance(); }),
            D::StaticField("mOldDictionary", &Localization::mOldDictionary),
            D::StaticProperty(
                "loadFunction", [] { return ScriptLoadFunction(); },
                [](lua::bind::Function fn) {
                    // Stored first and for both cases below, so a script that reads loadFunction
                    // gets back what it last set, also after clearing it.
                    ScriptLoadFunction() = fn;
                    if (!fn) {
                        // Clearing the script's function puts TestLoadFunction in its place, so
                        // Localization is still left with something to call. The return below
                        // keeps the empty function from being wrapped in the adapter.
                        Localization::loadFunction = [](const std::string& name) {
                            return Localization::TestLoadFunction(name);
                        };
                        return;
                    }
                    // The adapter captures fn by value because the parameter ends with this setter
                    // while the adapter lives on in Localization. It does not look at
                    // ScriptLoadFunction(), so both have to be replaced together.
                    Localization::loadFunction =
                        [fn](const std::string& name) -> std::optional<engine::Bytes> {
                        auto results = fn.Call({lua::Value(name)});
                        // Only the first result counts. No result at all, nil or another type that
                        // is not a string is reported as nothing loaded. Lua strings may hold zero
                        // bytes, so binary content can be returned this way too.
                        if (results.empty() || !results.front().IsString()) {
                            return std::nullopt;
                        }
                        return results.front().AsBytes();
                    };
                }),
        });
    return info;
}

}  // namespace moonport
