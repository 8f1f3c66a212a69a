#include "platform/CrashStack.h"

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include <algorithm>
#include <cctype>

namespace moonport {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Position of the '(' that opens the parameter list ending at `close`, skipping nested brackets.
size_t MatchingOpen(std::string_view s, size_t close) {
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
        char c = s[i];
        if (c == ')' || c == '>' || c == ']') {
            ++depth;
        } else if (c == '(' || c == '<' || c == '[') {
            if (--depth == 0) {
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
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c == '(' || c == '<' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']') {
            --depth;
        } else if (depth == 0 && c == ':' && s[i + 1] == ':') {
            found = i;
            ++i;
        }
    }
    return found;
}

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
        if (!(current.empty() && c == ' ')) {
            current += c;
        }
    }
    if (!current.empty() && current != "void") {
        out.push_back(current);
    }
    return out;
}

StackFrame FromTrace(const std::string& function, const std::string& object, const std::string& file,
                     unsigned line, void* address) {
    StackFrame f;
    if (!function.empty()) {
        f = ParseFunctionName(function);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", address);
        f.declaringType = object.substr(object.find_last_of('/') + 1);
        f.method = buf;
    }
    f.file = file;
    f.line = static_cast<int>(line);
    return f;
}

std::vector<StackFrame> Resolve(backward::TraceResolver& resolver, const std::vector<void*>& addresses) {
    std::vector<StackFrame> frames;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (reinterpret_cast<std::uintptr_t>(addresses[i]) + 4096 < 8192) {
            continue;  // the end of the stack (0, or -1 after the return-address adjustment)
        }
        backward::ResolvedTrace trace =
            resolver.resolve(backward::ResolvedTrace(backward::Trace(addresses[i], i)));
        // Code inlined into the symbol yields one frame per inlined call: the innermost inlined
        // function at the address's line, then each caller at the line of its inlined call, up
        // to the symbol itself (qualified, with parameters).
        const auto& inl = trace.inliners;  // outermost inlined call first
        const std::string& symbol =
            trace.object_function.empty() ? trace.source.function : trace.object_function;
        for (size_t k = inl.size() + 1; k-- > 0;) {
            const std::string& name = k == 0 ? symbol : inl[k - 1].function;
            const auto& loc = k == inl.size() ? trace.source : inl[k];
            frames.push_back(FromTrace(name, trace.object_filename, loc.filename, loc.line, trace.addr));
        }
    }
    return frames;
}

}  // namespace

StackFrame ParseFunctionName(std::string_view name) {
    StackFrame f;
    std::string_view s = name;
    // Trailing qualifiers after the parameter list (" const", " &&", ABI tags) are dropped.
    size_t close = s.rfind(')');
    size_t open = close == std::string_view::npos ? std::string_view::npos : MatchingOpen(s, close);
    std::string_view qualified = s;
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
    st.load_here(64);
    st.skip_n_firsts(static_cast<size_t>(skip) + 1);  // this function
    std::vector<void*> addresses;
    for (size_t i = 0; i < st.size(); ++i) {
        addresses.push_back(st[i].addr);
    }
    backward::TraceResolver resolver;
    return Resolve(resolver, addresses);
}

std::vector<StackFrame> ResolveAddresses(const std::vector<std::uintptr_t>& addresses) {
    std::vector<void*> raw;
    for (auto a : addresses) {
        raw.push_back(reinterpret_cast<void*>(a));
    }
    backward::TraceResolver resolver;
    return Resolve(resolver, raw);
}

std::string ReportFileName(std::string file) {
    std::replace(file.begin(), file.end(), '\\', '/');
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
