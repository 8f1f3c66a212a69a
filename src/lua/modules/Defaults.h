// Limits of the native Lua modules, kept in one place. Deployments override them through the
// build settings of the same keys.
#pragma once

#include <string_view>

namespace moonport::lua::defaults {

// Deepest nesting of tables that rapidjson.encode writes and rapidjson.decode reads; deeper
// values (or a table that contains itself) are refused instead of exhausting the C stack.
inline constexpr std::string_view kJsonMaxDepthSetting = "lua.json.max_depth";
inline constexpr long long kJsonMaxDepth = 128;

// Deepest nesting of messages that pb.encode and pb.decode follow.
inline constexpr std::string_view kPbMaxDepthSetting = "lua.pb.max_depth";
inline constexpr long long kPbMaxDepth = 64;

}  // namespace moonport::lua::defaults
