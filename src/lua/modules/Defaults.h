// Limits of the native Lua modules, kept in one place. Deployments override them through the
// build settings of the same keys.
#pragma once

#include "engine/core/BuildSettings.h"

#include <string_view>

namespace moonport::lua::defaults {

// Deepest nesting of tables that rapidjson.encode writes and rapidjson.decode reads; deeper
// values (or a table that contains itself) are refused instead of exhausting the C stack.
inline constexpr std::string_view kJsonMaxDepthSetting = "lua.json.max_depth";
inline constexpr long long kJsonMaxDepth = 128;
MOONPORT_SETTING(kJsonMaxDepthSetting, kJsonMaxDepth,
                 "Deepest nesting of tables that rapidjson.encode writes and rapidjson.decode reads");

// Deepest nesting of messages that pb.encode and pb.decode follow.
inline constexpr std::string_view kPbMaxDepthSetting = "lua.pb.max_depth";
inline constexpr long long kPbMaxDepth = 64;
MOONPORT_SETTING(kPbMaxDepthSetting, kPbMaxDepth,
                 "Deepest nesting of messages that pb.encode and pb.decode follow");

}  // namespace moonport::lua::defaults
