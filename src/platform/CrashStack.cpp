/*
 * Turns code addresses into stack frames and frames into text. The addresses come from unwinding
 * the calling thread or from the caller; backward-cpp gives each one's symbol, source line and
 * inlined calls, and ParseFunctionName splits the names. On the report path, Resolve adds
 * parameter names that DebugInfo reads through libdw, matched purely by position, and
 * FormatStackText prints the result. LogStackText is a separate, shorter path without parameters,
 * whose resolver and cache live as long as the process and are shared between threads under a
 * mutex.
 */
#include "platform/CrashStack.h"

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace moonport {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which bytes above 127 become where char is signed.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Position of the '(' that opens the parameter list ending at `close`, skipping nested brackets.
size_t MatchingOpen(std::string_view s, size_t close) {
    int depth = 0;
    // The test runs before the decrement, so the body sees `close` down to 0 and the unsigned
    // index is never used after wrapping. For "f(int)" the scan starts at 5, where depth becomes
    // 1, and ends at the '(' at 1.
    for (size_t i = close + 1; i-- > 0;) {
        char c = s[i];
        if (c == ')' || c == '>' || c == ']') {
            ++depth;
        } else if (c == '(' || c == '<' || c == '[') {
            if (--depth == 0) {
                // Brackets are counted without regard to kind, so the one that balances `close`
                // may be a '<' or '['. That is no parameter list, and the caller then treats the
                // name as having none.
                return c == '(' ? i : std::string_view::npos;
            }
        }
    }
    return std::string_view::npos;
}

// The last "::" of `s` that is not inside brackets.
size_t LastScope(std::string_view s) {
    int depth = 0;
    size_t found = std::string_view::npos;
    // Writing the bound as i + 1 < size keeps the look at s[i + 1] in range and also copes with an
    // empty string, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c == '(' || c == '<' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']') {
            --depth;
        } else if (depth == 0 && c == ':' && s[i + 1] == ':') {
            // Later matches overwrite earlier ones, so the last wins. In "a::B<c::D>::f" the pairs
            // at 1 and 10 are seen at depth 0, the one at 6 is inside '<', and the result is 10.
            found = i;
            ++i;
        }
    }
    return found;
}

// Splits only at commas outside brackets, so "int, std::map<int, char>" gives two entries, not
// three. The spelling of each type is otherwise kept.
std::vector<std::string> SplitParameters(std::string_view list) {
    std::vector<std::string> out;
    int depth = 0;
    std::string current;
    for (char c : list) {
        if (c == '(' || c == '<' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']') {
            --depth;
        }
        if (c == ',' && depth == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        // Drops the spaces that follow a comma; spaces inside a type, as in "char const*", stay
        // because `current` is no longer empty by then.
        if (!(current.empty() && c == ' ')) {
            current += c;
        }
    }
    // Both "()" and "(void)" give an empty list. Only a last or sole "void" is dropped; "void*" is
    // a different string and stays.
    if (!current.empty() && current != "void") {
        out.push_back(current);
    }
    return out;
}

// Builds one frame. Without a symbol the frame still says where the code lies: the binary's base
// name stands as the type and the address as the method.
StackFrame FromTrace(const std::string& function, const std::string& object, const std::string& file,
                     unsigned line, void* address) {
    StackFrame f;
    if (!function.empty()) {
        f = ParseFunctionName(function);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", address);
        // With no '/' in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
        // name is kept.
        f.declaringType = object.substr(object.find_last_of('/') + 1);
        f.method = buf;
    }
    f.file = file;
    f.line = static_cast<int>(line);
    return f;
}

// Parameter names (and, for inlined code, types) from the debug information of this process:
// the function scopes at an address, innermost first, each with its parameters.
class DebugInfo {
  public:
    struct Parameter {
        std::string type;
        std::string name;
    };
    DebugInfo() {
        // Static because the libdwfl session keeps using the table through this pointer after the
        // constructor returns.
        static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                                 nullptr, nullptr};
        dwfl_ = dwfl_begin(&callbacks);
        if (dwfl_ != nullptr) {
            // Modules can be reported only between begin and end, and address lookups need the
            // finished report. If dwfl_begin failed, dwfl_ stays null and ScopesAt answers with an
            // empty list.
            dwfl_report_begin(dwfl_);
            dwfl_linux_proc_report(dwfl_, ::getpid());
            dwfl_report_end(dwfl_, nullptr, nullptr);
        }
    }
    ~DebugInfo() {
        if (dwfl_ != nullptr) {
            dwfl_end(dwfl_);
        }
    }
    // A copy would end the same session a second time in its destructor.
    DebugInfo(const DebugInfo&) = delete;
    DebugInfo& operator=(const DebugInfo&) = delete;

    // One entry per function scope (inlined calls, then the function itself); empty when unknown.
    std::vector<std::vector<Parameter>> ScopesAt(void* address) {
        std::vector<std::vector<Parameter>> out;
        if (dwfl_ == nullptr) {
            return out;
        }
        auto pc = reinterpret_cast<Dwarf_Addr>(address);
        Dwfl_Module* mod = dwfl_addrmodule(dwfl_, pc);
        // The bias is the distance between the addresses in the running process and those in the
        // debug information. It must be taken off `pc` before any dwarf_ call, while dwfl_ calls
        // take the address as it is.
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = mod != nullptr ? dwfl_module_addrdie(mod, pc, &bias) : nullptr;
        if (cu == nullptr) {
            return out;
        }
        Dwarf_Die* scopes = nullptr;
        // The array is allocated by libdw and owned by the caller, hence the free below. A result
        // of 0 or -1 skips the loop, and freeing a null pointer does nothing.
        int n = dwarf_getscopes(cu, pc - bias, &scopes);
        for (int i = 0; i < n; ++i) {
            int tag = dwarf_tag(&scopes[i]);
            // Lexical blocks and other scopes get no entry, since Resolve compares the number of
            // entries with the number of inlined calls plus one.
            if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
                out.push_back(Parameters(&scopes[i]));
            }
        }
        std::free(scopes);
        return out;
    }

  private:
    static std::vector<Parameter> Parameters(Dwarf_Die* function) {
        std::vector<Parameter> params;
        Dwarf_Die child;
        // dwarf_child returns 0 only when there is a child; both "no children" and an error end as
        // an empty list.
        if (dwarf_child(function, &child) != 0) {
            return params;
        }
        do {
            if (dwarf_tag(&child) != DW_TAG_formal_parameter) {
                // In a do-while loop, continue jumps to the condition, so the walk still moves on
                // to the next sibling.
                continue;
            }
            Dwarf_Attribute attr;
            bool artificial = false;
            // The integrating lookup follows links to the abstract or declared entry, where the
            // attributes of an inlined function's parameters are often kept.
            if (dwarf_attr_integrate(&child, DW_AT_artificial, &attr) != nullptr) {
                dwarf_formflag(&attr, &artificial);
            }
            if (artificial) {
                continue;  // "this"
            }
            const char* name = dwarf_diename(&child);
            // An unnamed parameter keeps its slot with an empty name; dropping it would shift the
            // names after it onto the wrong types.
            params.push_back({TypeName(&child, 0), name != nullptr ? name : ""});
        } while (dwarf_siblingof(&child, &child) == 0);
        return params;
    }

    // The C++ spelling of a DIE's type, as far as a stack line needs it.
    static std::string TypeName(Dwarf_Die* die, int depth) {
        Dwarf_Attribute attr;
        Dwarf_Die type;
        // DWARF expresses void by leaving the type attribute out, so "void*" comes from a pointer
        // entry without a type. The depth limit bounds the recursion and ends in the same word.
        if (depth > 8 || dwarf_attr_integrate(die, DW_AT_type, &attr) == nullptr ||
            dwarf_formref_die(&attr, &type) == nullptr) {
            return "void";
        }
        const char* name = dwarf_diename(&type);
        switch (dwarf_tag(&type)) {
            case DW_TAG_pointer_type:
                return TypeName(&type, depth + 1) + "*";
            case DW_TAG_reference_type:
                return TypeName(&type, depth + 1) + "&";
            case DW_TAG_rvalue_reference_type:
                return TypeName(&type, depth + 1) + "&&";
            case DW_TAG_const_type:
                // The qualifier goes after the type, as demanglers write it: a pointer to const
                // char recurses pointer, const, char and comes back as "char const*".
                return TypeName(&type, depth + 1) + " const";
            case DW_TAG_volatile_type:
                return TypeName(&type, depth + 1) + " volatile";
            case DW_TAG_subroutine_type:
                return "function";
            default:
                // The name is the entry's own, without its namespaces; "?" stands for a type that
                // has none, such as an unnamed struct.
                return name != nullptr ? name : "?";
        }
    }

    Dwfl* dwfl_ = nullptr;
};

std::vector<StackFrame> Resolve(backward::TraceResolver& resolver, const std::vector<void*>& addresses) {
    std::vector<StackFrame> frames;
    DebugInfo debugInfo;
    for (size_t i = 0; i < addresses.size(); ++i) {
        // Unsigned addition wraps, so one comparison catches both ends of the address range: 0
        // gives 4096 and -1 gives 4095, both skipped, while 4096 gives 8192 and is kept.
        if (reinterpret_cast<std::uintptr_t>(addresses[i]) + 4096 < 8192) {
            continue;  // the end of the stack (0, or -1 after the return-address adjustment)
        }
        backward::ResolvedTrace trace =
            resolver.resolve(backward::ResolvedTrace(backward::Trace(addresses[i], i)));
        // Code inlined into the symbol yields one frame per inlined call: the innermost inlined
        // function at the address's line, then each caller at the line of its inlined call, up
        // to the symbol itself (qualified, with parameters). The debug information's function
        // scopes run the same way, innermost first.
        const auto& inl = trace.inliners;  // innermost inlined call first: the function and its call site
        const std::string& symbol =
            trace.object_function.empty() ? trace.source.function : trace.object_function;
        const auto scopes = debugInfo.ScopesAt(trace.addr);
        // Two inlined calls need three scopes. When the counts differ, position no longer tells
        // which scope belongs to which frame, so the frames go out without debug-information
        // parameters.
        const bool scopesMatch = scopes.size() == inl.size() + 1;
        // The loop runs one past the inlined calls to reach the symbol. With inliners A and B it
        // yields A at the trace's own line, B at A's call site, then the symbol at B's call site.
        for (size_t k = 0; k <= inl.size(); ++k) {
            const std::string& name = k < inl.size() ? inl[k].function : symbol;
            const auto& loc = k == 0 ? trace.source : inl[k - 1];
            StackFrame f = FromTrace(name, trace.object_filename, loc.filename, loc.line, trace.addr);
            if (scopesMatch) {
                const auto& params = scopes[k];
                // The symbol's own types are exact; inlined code has only the debug information's.
                if (f.hasParameterList && f.parameterTypes.size() == params.size()) {
                    for (size_t p = 0; p < params.size(); ++p) {
                        f.parameterNames.push_back(params[p].name);
                    }
                } else if (!f.hasParameterList) {
                    // Reached when the name carried no list at all. A list whose length disagrees
                    // with the debug information is left alone, without names, so the names never
                    // pair with the wrong types.
                    f.hasParameterList = true;
                    for (auto& p : params) {
                        f.parameterTypes.push_back(p.type);
                        f.parameterNames.push_back(p.name);
                    }
                }
            }
            frames.push_back(std::move(f));
        }
    }
    return frames;
}

}  // namespace

// Works from the right: the last ')' and its partner bound the parameter list, and the last "::"
// before it divides type from method. "ns::Type::Method(int) const" gives "ns::Type", "Method" and
// one type, "int". A name without a scope leaves declaringType empty.
StackFrame ParseFunctionName(std::string_view name) {
    StackFrame f;
    std::string_view s = name;
    // Trailing qualifiers after the parameter list (" const", " &&", ABI tags) are dropped.
    size_t close = s.rfind(')');
    // A parameter list ends the name, or is followed only by qualifiers (" const", " [clone .cold]").
    if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] != ' ') {
        // In "(anonymous namespace)::f" the last ')' is followed by ':', so it belongs to the
        // scope and the name has no parameter list.
        close = std::string_view::npos;
    }
    size_t open = close == std::string_view::npos ? std::string_view::npos : MatchingOpen(s, close);
    std::string_view qualified = s;
    // A '(' at position 0 would leave no function name before it, so such a string is kept whole.
    if (open != std::string_view::npos && open > 0) {
        f.hasParameterList = true;
        f.parameterTypes = SplitParameters(s.substr(open + 1, close - open - 1));
        qualified = s.substr(0, open);
    }
    size_t scope = LastScope(qualified);
    if (scope == std::string_view::npos) {
        f.method = std::string(qualified);
    } else {
        f.declaringType = std::string(qualified.substr(0, scope));
        f.method = std::string(qualified.substr(scope + 2));
    }
    return f;
}

std::vector<StackFrame> CaptureFrames(int skip) {
    backward::StackTrace st;
    // At most 64 frames are unwound, and the skipped ones count among them, so a larger `skip`
    // shortens the result.
    st.load_here(64);
    st.skip_n_firsts(static_cast<size_t>(skip) + 1);  // this function
    std::vector<void*> addresses;
    for (size_t i = 0; i < st.size(); ++i) {
        addresses.push_back(st[i].addr);
    }
    backward::TraceResolver resolver;
    return Resolve(resolver, addresses);
}

// Looks the addresses up exactly as given; a raw return address could therefore resolve to the
// line after its call.
std::vector<StackFrame> ResolveAddresses(const std::vector<std::uintptr_t>& addresses) {
    std::vector<void*> raw;
    for (auto a : addresses) {
        raw.push_back(reinterpret_cast<void*>(a));
    }
    backward::TraceResolver resolver;
    return Resolve(resolver, raw);
}

std::string LogStackText(const std::vector<void*>& returnAddresses) {
    // One resolver for the process, and the lines of each address once: an error repeated every
    // frame costs a lookup per frame.
    static std::mutex mutex;
    static backward::TraceResolver resolver;
    static std::map<void*, std::string> cache;
    // Held to the end, because the resolver, the map and the entry being filled are all shared
    // between threads.
    std::lock_guard lock(mutex);
    std::string out;
    for (size_t i = 0; i < returnAddresses.size(); ++i) {
        // A return address points after its call: the call is the byte before it.
        void* address = static_cast<char*>(returnAddresses[i]) - 1;
        if (reinterpret_cast<std::uintptr_t>(returnAddresses[i]) < 4096) {
            continue;
        }
        // A new entry starts empty and is filled below; a known address skips the lookup and only
        // appends its stored text. Entries are not removed, so the map grows with the number of
        // distinct addresses.
        auto [it, added] = cache.try_emplace(address);
        if (added) {
            backward::ResolvedTrace trace =
                resolver.resolve(backward::ResolvedTrace(backward::Trace(address, i)));
            auto line = [](const std::string& function, const std::string& file, unsigned number) {
                const StackFrame f = ParseFunctionName(function);
                std::string text =
                    "  at " + (f.declaringType.empty() ? f.method : f.declaringType + "::" + f.method);
                if (!file.empty()) {
                    // The last "/src/" counts, and the + 1 drops its leading slash:
                    // "/work/src/platform/A.cpp" is shown as "src/platform/A.cpp".
                    const size_t src = file.rfind("/src/");
                    text += " (" + (src == std::string::npos ? file : file.substr(src + 1)) + ":" +
                            std::to_string(number) + ")";
                }
                return text + "\n";
            };
            const std::string& symbol =
                trace.object_function.empty() ? trace.source.function : trace.object_function;
            if (symbol.empty() && trace.source.filename.empty()) {
                char buffer[64];
                std::snprintf(
                    buffer, sizeof buffer, "  at %s+%p\n",
                    trace.object_filename.substr(trace.object_filename.find_last_of('/') + 1).c_str(),
                    address);
                it->second = buffer;
            } else {
                // Inlined calls first, each at its line; then the function that holds them.
                for (size_t k = 0; k <= trace.inliners.size(); ++k) {
                    const auto& loc = k == 0 ? trace.source : trace.inliners[k - 1];
                    it->second += line(k < trace.inliners.size() ? trace.inliners[k].function : symbol,
                                       loc.filename, loc.line);
                }
            }
        }
        out += it->second;
    }
    return out;
}

std::string ReportFileName(std::string file) {
    std::replace(file.begin(), file.end(), '\\', '/');
    // The search runs on a lowercase copy of equal length, so a position found there is valid in
    // the original, whose case is kept: "C:\proj\Assets\a.lua" becomes "/Assets/a.lua".
    const std::string lower = Lower(file);
    size_t at = lower.find("/assets/");
    if (at == std::string::npos) {
        at = lower.find("assets/");
    }
    if (at != std::string::npos && at > 0) {
        file = file.substr(at);
    }
    return file;
}

// The layout is fixed, including the space after the parameter list even when no file follows. The
// file part is left out when the name is empty or "unknown" in any case.
std::string FormatStackText(const std::vector<StackFrame>& frames) {
    std::string out;
    for (const StackFrame& f : frames) {
        out += f.declaringType.empty() ? f.method : f.declaringType + "." + f.method;
        if (f.parameterTypes.empty()) {
            out += " () ";
        } else {
            out += " (";
            for (size_t i = 0; i < f.parameterTypes.size(); ++i) {
                out += (i > 0 ? ", " : "") + f.parameterTypes[i];
                // The name list may be shorter than the type list or hold empty names; the type
                // then stands alone.
                if (i < f.parameterNames.size() && !f.parameterNames[i].empty()) {
                    out += " " + f.parameterNames[i];
                }
            }
            out += ") ";
        }
        if (!f.file.empty() && Lower(f.file) != "unknown") {
            out += "(at " + ReportFileName(f.file) + ":" + std::to_string(f.line) + ")";
        }
        out += "\n";
    }
    return out;
}

}  // namespace moonport
