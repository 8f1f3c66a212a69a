// The reference of the script API (docs/lua-api.md), written from the binding tables of every
// installed class plus the entry points, notifications and native modules of the Lua host.
#include "luawrap/ApiReference.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lua/LuaBridge.h"
#include "lua/bind/Binding.h"
#include "luawrap/Wrappers.h"

namespace moonport {
namespace {

using lua::bind::ClassInfo;
using lua::bind::Form;
using lua::bind::MemberDef;
using lua::bind::MemberKind;

const char* kHeader = R"(# Moonport script API

Generated from the binding tables by `moonport lua-api --out docs/lua-api.md`; do not edit by hand.
After adding or changing a wrapper in `src/luawrap`, regenerate it with

    cmake --build --preset default && build/default/src/app/moonport lua-api --out docs/lua-api.md

The test `luawrap.api_reference` fails while this file differs from what the tables generate.

## Reading this reference

- Static members are reached on the class table (`Assets.LoadAsset(...)`, `NetManager.Instance`),
  instance members on an object (`request.isDone`, `net:SendMessage(...)`). `Class.Op(obj, ...)`
  also calls an instance operation.
- Kinds: *operation* (callable), *property* (a value; "read/write" ones can be assigned),
  *operator* (a Lua operator on the objects). Assigning a read-only member raises
  "<Class>.<name> is read-only"; a value of the wrong type raises "invalid value for <Class>.<name>!".
- An operation with several forms picks the first form, in the order listed, whose argument count
  and Lua types fit; when none fits it raises "invalid arguments to <Class>.<Op>!". An error raised
  by the shell inside a call reaches the script as a script error.
- Types: `integer`, `number`, `string`, `boolean`, `function`, `table`, `any`, a class name (an
  object of that class or of a class derived from it), `T?` (T or nil), `{T}` (an array),
  `{[string]: T}` (a table with string keys). Byte arrays travel as Lua strings.
- Shell objects (scene objects, components, requests, managers) are held by the shell; scripts hold
  them weakly, and using one after the shell destroyed it raises
  "attempt to use a destroyed <Class>". One object is always the same Lua value (== and table keys
  work). Value classes (`Vector2`, `Vector3`, `Color`, `Quaternion`, version records) are copies.
- Components are found on scene objects by type name: `go:GetComponent("FighterPause")` matches a
  component's type name or its script class (or a script base class such as "Component").
  `go:AddComponent(type)` adds any scene component type.
)";

const char* kEntryPoints = R"(
## Lua functions the shell calls

The game's scripts provide these; a missing one is skipped unless noted.

| Lua name | Arguments | Called |
|---|---|---|
| text "require 'Game.Game'" (chunk name "chunk") | – | once, when the game phase starts |
| `Update` (global) | frame time, unscaled frame time (numbers, seconds) | every frame |
| `LateUpdate` (global) | – | after each frame's updates |
| `FixedUpdate` (global) | physics step time (number, seconds) | at each physics step |
| `Game.ClickEffect` | – | a single tap begins |
| `Game.ResetClickEffect` | – | the last finger of a tap is lifted |
| `Game.OnLowMemory` | – | the platform reports low memory (then the shell cleans memory) |
| `GDispatchNotify` (global) | event name, then the event's arguments (next table) | notifications |
| `Network.OnConnect` | 0, nil, 0 | the game-server connection is up |
| `Network.OnDisconnect` | 0, nil, error code (`ENetError` below) | the connection ended or failed |
| `Network.OnSocket` | message id (integer), body (string or nil), error code | a server packet arrived |
| `Network.SendMsg` | message id, message table | `LuaManager.SendMsg` (no caller inside the shell) |
| `SDKInterface.OnMessage` | the SDK's message text | the publisher SDK answers |

A dotted name `T.f` whose table `T` does not exist yet makes the shell run "require 'T'" once, log
"获取table失败:T" and drop that call. Errors raised by `Update`, `LateUpdate` and `FixedUpdate` are
logged ("luaUpdate err : ...") and the next tick runs as usual; an error in `Network.OnSocket` is
logged with the message id and the following events are still dispatched.

`ENetError` codes: 0 ClientClose, 1 ConnectFail, 2 ReceiveFail, 3 SendFail, 4 Abort, 5 TimeOut.

Events passed to `GDispatchNotify` (the first argument is the event name):

| Event | Further arguments | Raised by |
|---|---|---|
| "Guide_Click" | integer | the guide mask |
| "GAME_LaterUpdate_Progress" | bytes done, bytes in all (integers), speed (number) | the deferred update |
| "GAME_LaterUpdate_Complete" | – | the deferred update |
| "FIGHT_SkillCall", "FIGHT_SkillCallHeji" | false | the skill-call end component (`CallEnd`) |
| "GAME_ClickAnimation_Down", "GAME_ClickAnimation_Up" | the pressed `GameObject` | the click animation |

Other globals: `Application.Quit([code])` ends the frame loop after the current frame; `moonport run`
exits with `code` (default 0). `Application.isBatchMode` is true when no window shows the game to a
person (a headless run), false under `moonport run --window`.

## Modules

`require` finds modules only in the shell's loader (the script bundles, or the package's Lua folder
on a Windows build or in the macOS editor) and in the native modules below: `package.path` and
`package.cpath` are empty and nothing is loaded from the working directory or the system.

- `rapidjson`: `encode(value [, options])` -> JSON text (options: `pretty`, `sort_keys`,
  `empty_table_as_array`); `decode(text)` -> value, or nil and the error; `load(path)`,
  `dump(value, path [, options])`; `object(t)`, `array(t)` fix how a table encodes; `null` is JSON
  null.
- `lpeg`: the LPeg pattern-matching library (`lpeg.match`, `lpeg.P`, `lpeg.C`, ...).
- `pb`: protocol-buffers messages as tables. `pb.load(bytes)` takes a serialized
  FileDescriptorSet and answers true, or false and the error; `pb.encode(type, table)` -> bytes;
  `pb.decode(type, bytes)` -> table, or nil and the error; `pb.clear()`, `pb.types()`,
  `pb.type(name)`, `pb.enum(type, value)`, `pb.option(name)`. Make the descriptor set from the
  game's .proto files with

      protoc --include_imports --descriptor_set_out=game.pb -I proto proto/*.proto

  ship `game.pb` as a text asset and load its bytes: `pb.load(request.bytes)`.

## Testing scripts

`moonport test-lua PATH... [--filter TEXT] [--scripts DIR]` runs Lua test files inside the shell:
each file gets a fresh engine on a manual clock and a Lua environment with this whole API, and
every subsystem's hooks and scene component types are installed as `moonport run` installs them.
With `--scripts`, `require` finds the game's modules in DIR, laid out like a content source's Lua
folder (`DIR/Game/Game.lua` is `Game.Game`).

    test("a pause calls back once its time is up", function()
      local pause = GameObject.New("F"):AddComponent("FighterPause")
      local calls = 0
      pause.Continue = function() calls = calls + 1 end
      pause:Pause(0.5)
      frames(40)                      -- 40 frames of 1/60 s; frames(n, dt) takes another step
      expect_eq(calls, 1)
    end)

Helpers: `test(name, fn)`, `frames(n [, dt])`, `wait_until(fn [, maxFrames [, what]])` (fails the
case, naming `what` and the frames, when fn() is still false after maxFrames, default 2000),
`expect(cond [, message])`, `expect_eq(actual, expected [, message])`, `expect_error(fn, text)`,
`logged(text)` (log lines of the case containing text). Input goes through the engine's input and
the interface's event system, as a device's touches do, at capture pixels from the top-left
corner: `tap(x, y)` (down for a frame, up for a frame), `drag(x, y, dx, dy [, frames])` (down,
moved by (dx, dy) over `frames` frames, default 10, up), `press(x, y)`, `move(x, y)`, `release()`
and `key(name)` (a frame each); `pixel(x, y)` answers the screen image's pixel as a `Color`.

    test("the button hears a tap", function()
      local taps = 0
      button:AddListener(function() taps = taps + 1 end)
      tap(800, 450)                   -- the middle of the 1600 x 900 screen
      expect_eq(taps, 1)
    end)

Each case is reported with its error and traceback; the scene objects a case made are destroyed
after it, the finger is lifted, the globals `Update`, `LateUpdate`, `FixedUpdate`,
`GDispatchNotify`, `Game` and `Network` are cleared and `Time.timeScale` is 1 again before the
next. The status is 1 when any case fails.
)";

std::string Escape(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '|') {
            out += "\\|";
        } else {
            out += c;
        }
    }
    return out;
}

std::string FormText(const Form& form) {
    if (!form.signature.empty() && form.params.empty() && form.maxArity < 0) {
        return form.signature;
    }
    std::string text = "(";
    for (std::size_t i = 0; i < form.params.size(); ++i) {
        text += (i > 0 ? ", " : "") + form.params[i]();
    }
    text += ")";
    if (form.result != nullptr) {
        std::string result = form.result();
        if (!result.empty()) {
            text += " -> " + result;
        }
    }
    return text;
}

// Whether `text` reads as a Lua type of this reference: the words are Lua type names or script
// classes, joined by the reference's type syntax (T?, {T}, {[string]: T}, (a, b) -> c). A C++ name
// (what the bindings print for a type no script class is installed for) never passes. Raw forms
// document their parameter names too: for them only C++ scope marks are refused.
bool IsLuaTypeText(const std::string& text, const std::set<std::string>& known, bool raw) {
    if (text.find("::") != std::string::npos || text.find('<') != std::string::npos) {
        return false;
    }
    if (raw) {
        return true;
    }
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c) || c == '_') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
                ++j;
            }
            if (known.count(text.substr(i, j - i)) == 0) {
                return false;
            }
            i = j;
        } else {
            ++i;
        }
    }
    return true;
}

// Throws std::runtime_error naming every member whose documented types are not Lua types.
void CheckTypes(const std::vector<const ClassInfo*>& classes) {
    std::set<std::string> known = {"integer", "number", "string", "boolean",  "function",
                                   "table",   "any",    "nil",    "userdata", "thread"};
    for (const ClassInfo* cls : classes) {
        known.insert(cls->name());
    }
    std::string bad;
    auto check = [&](const ClassInfo& cls, const MemberDef& member, const std::string& text, bool raw) {
        if (!IsLuaTypeText(text, known, raw)) {
            bad += "\n  " + cls.name() + "." + member.name + ": " + text;
        }
    };
    for (const ClassInfo* cls : classes) {
        for (const MemberDef& member : cls->members()) {
            if (member.kind == MemberKind::Property || member.kind == MemberKind::StaticProperty) {
                check(*cls, member, member.valueType != nullptr ? member.valueType() : "any", false);
                continue;
            }
            for (const Form& form : member.forms) {
                const bool raw = !form.signature.empty() && form.params.empty() && form.maxArity < 0;
                check(*cls, member, FormText(form), raw);
            }
        }
    }
    if (!bad.empty()) {
        throw std::runtime_error(
            "these members name types that scripts cannot hold (bind a script class "
            "for each, or pass it as one that is bound):" +
            bad);
    }
}

const std::map<std::string, std::string>& OperatorNames() {
    static const std::map<std::string, std::string> names = {
        {"__add", "a + b"},
        {"__sub", "a - b"},
        {"__mul", "a * b"},
        {"__div", "a / b"},
        {"__unm", "-a"},
        {"__eq", "a == b"},
        {"__tostring", "tostring(a)"},
        {"__len", "#a"},
        {"__lt", "a < b"},
        {"__le", "a <= b"},
        {"__concat", "a .. b"},
        {"__call", "a(...)"},
        {"__mod", "a % b"},
        {"__idiv", "a // b"},
        {"__pow", "a ^ b"},
    };
    return names;
}

void WriteMember(std::ostringstream& out, const MemberDef& member) {
    std::string name = "`" + member.name + "`";
    std::string kind;
    std::string access;
    std::string type;
    switch (member.kind) {
        case MemberKind::Method:
        case MemberKind::StaticMethod:
        case MemberKind::Meta: {
            kind = member.kind == MemberKind::Method
                       ? "operation"
                       : (member.kind == MemberKind::StaticMethod ? "static operation" : "operator");
            access = "call";
            for (std::size_t i = 0; i < member.forms.size(); ++i) {
                type += (i > 0 ? "<br>" : "") + std::string("`") + Escape(FormText(member.forms[i])) + "`";
            }
            if (member.kind == MemberKind::Meta) {
                auto it = OperatorNames().find(member.name);
                name = it != OperatorNames().end() ? "`" + it->second + "`" : name;
            }
            break;
        }
        case MemberKind::Property:
        case MemberKind::StaticProperty:
            kind = member.kind == MemberKind::Property ? "property" : "static property";
            access = member.set ? "read/write" : "read";
            type = "`" + Escape(member.valueType != nullptr ? member.valueType() : std::string("any")) + "`";
            break;
    }
    out << "| " << name << " | " << kind << " | " << access << " | " << type << " |\n";
}

void WriteClass(std::ostringstream& out, const ClassInfo& cls) {
    out << "\n### " << cls.name() << "\n\n";
    switch (cls.storage()) {
        case lua::bind::Storage::None:
            out << "Static class: every member is on the class table.";
            break;
        case lua::bind::Storage::Shared:
            out << "Shell objects, held weakly by scripts.";
            break;
        case lua::bind::Storage::Value:
            out << "Values, copied when passed; fields assign on the copy.";
            break;
    }
    if (cls.base() != nullptr) {
        out << " Derives from `" << cls.base()->name() << "`: its members apply too.";
    }
    out << "\n\n";
    if (cls.members().empty()) {
        out << "No members of its own.\n";
        return;
    }
    out << "| Member | Kind | Access | Forms / type |\n|---|---|---|---|\n";
    for (const MemberDef& member : cls.members()) {
        WriteMember(out, member);
    }
}

}  // namespace

std::string LuaApiReference() {
    return LuaApiReference(ScriptClasses());
}

std::string LuaApiReference(std::vector<const ClassInfo*> classes) {
    // The type names of parameters come from the installed classes.
    lua::State state;
    for (const ClassInfo* info : classes) {
        lua::bind::Install(state, *info);
    }
    CheckTypes(classes);
    std::sort(classes.begin(), classes.end(),
              [](const ClassInfo* a, const ClassInfo* b) { return a->name() < b->name(); });

    std::ostringstream out;
    out << kHeader << kEntryPoints;
    out << "\n## Classes\n\n";
    for (std::size_t i = 0; i < classes.size(); ++i) {
        std::string anchor = classes[i]->name();
        std::transform(anchor.begin(), anchor.end(), anchor.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out << (i > 0 ? ", " : "") << "[" << classes[i]->name() << "](#" << anchor << ")";
    }
    out << "\n";
    for (const ClassInfo* cls : classes) {
        WriteClass(out, *cls);
    }
    return out.str();
}

}  // namespace moonport
