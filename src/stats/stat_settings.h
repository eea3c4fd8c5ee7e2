#pragma once
// Statistics settings fixed per build: the dispatch server's host name and the
// union id used when none (or a small one) is recorded. The packer stores them
// in the installer's resource KETRASTAT/SETTINGS; a host without it falls back
// to the values this library was configured with (CMake cache variables
// KETRA_STAT_HOST and KETRA_STAT_UNION_ID, also the packer's defaults).
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ketra {

struct StatBuildSettings {
  std::wstring dispatch_host;
  uint32_t default_union_id = 0;
};

// The values compiled into this build.
StatBuildSettings BuiltInStatSettings();
// Parses "key=value" lines (UTF-8): dispatch_host, union_id. Unknown keys are
// ignored; a missing or malformed value keeps the one in *settings.
void ParseStatSettings(std::string_view text, StatBuildSettings* settings);
// The module's resource, over the built-in values.
StatBuildSettings ReadStatBuildSettings(HMODULE module);

}  // namespace ketra
