// Text forms of the value types for tostring in scripts: "(1.00, 2.00, 3.00)".
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace moonport {

inline std::string ValueText(std::initializer_list<float> parts) {
    std::string text = "(";
    char buffer[32];
    for (float part : parts) {
        std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(part));
        text += (text.size() > 1 ? ", " : "") + std::string(buffer);
    }
    return text + ")";
}

}  // namespace moonport
