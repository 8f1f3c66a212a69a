// Stack traces with file and line for crash reports: the frames of the calling thread (through
// backward-cpp and libdw), the frames of a fatal signal written by an async-signal-safe handler
// and resolved on the next start, and the report's stack text, one line per frame:
//
//     <declaring type>.<method> (<type> <name>, ...) (at <file>:<line>)
//
// Parameter names come from the debug information when it has them.
//
// Needs: backward-cpp, libdw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moonport {

struct StackFrame {
    std::string declaringType;  // "moonport::BuglyManager"; empty for a function outside any scope
    std::string method;         // "Init"
    std::vector<std::string> parameterTypes;
    std::vector<std::string> parameterNames;  // parallel to the types; may be empty
    bool hasParameterList = false;            // false when the symbol carried none (the text shows "()")
    std::string file;
    int line = 0;
};

// The frames of the calling thread, innermost first, without the `skip` innermost ones.
std::vector<StackFrame> CaptureFrames(int skip = 0);
// Resolves code addresses of this process (return addresses already moved into their call).
std::vector<StackFrame> ResolveAddresses(const std::vector<std::uintptr_t>& addresses);

// Splits a demangled C++ name, "ns::Type::Method(int, char const*) const", into its parts.
StackFrame ParseFunctionName(std::string_view demangled);

// The log's stack lines of return addresses of this process (innermost first), one per frame and
// inlined call: "  at ns::Type::Method (src/folder/File.cpp:12)". Resolved once per address.
std::string LogStackText(const std::vector<void*>& returnAddresses);

// The report's stack text of `frames` (one line each, innermost first).
std::string FormatStackText(const std::vector<StackFrame>& frames);
// The file part of a frame: backslashes become "/", and the path is cut to start at "/assets/"
// (else "assets/"), searched without regard to case, when found after its first character.
std::string ReportFileName(std::string file);

}  // namespace moonport
