// What kind of build this is. Decided once, by the build's
// TIDYHAWK_DEV_BUILD setting; everything that asks reads it here.
#pragma once

#include <string_view>

namespace tidyhawk {

// The names WindowContext::BuildType reports.
inline constexpr std::string_view kDevBuildType = "dev";
inline constexpr std::string_view kProductionBuildType = "production";

// A development build: reports "dev", never contacts the update server.
inline constexpr bool kDevBuild = TIDYHAWK_DEV_BUILD;

// kDevBuildType for a development build, otherwise kProductionBuildType.
inline constexpr std::string_view BuildTypeName() { return kDevBuild ? kDevBuildType : kProductionBuildType; }

}  // namespace tidyhawk
