// Text helpers of the update store's plain-text files: line splitting as the files are written
// on every platform, and decimal numbers with the leniency of the tools that write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moonport::store {

// Lines separated by "\r\n", "\n" or "\r"; a final separator does not start an empty line; a
// leading UTF-8 byte-order mark is dropped.
std::vector<std::string_view> SplitLines(std::string_view text);
// Splits at every occurrence of `sep`; n separators give n + 1 pieces.
std::vector<std::string_view> SplitAll(std::string_view text, char sep);

// A decimal integer with optional surrounding white space and sign; nothing else is allowed
// and the value must fit.
std::optional<std::int32_t> ParseInt32(std::string_view text);
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace moonport::store
