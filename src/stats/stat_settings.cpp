/*
 * Builds the statistics settings in two layers: the compiled-in values, then whatever valid
 * entries the module's resource text holds. ParseStatSettings edits the struct in place, line by
 * line, so the last valid entry for a key wins. A resource that is absent or cannot be loaded
 * leaves the first layer as it is.
 */
#include "stats/stat_settings.h"

#include "base/resource_names.h"
#include "base/text.h"

namespace ketra {

StatBuildSettings BuiltInStatSettings() {
  StatBuildSettings s;
  s.dispatch_host = Utf8ToWide(KETRA_STAT_HOST);
  s.default_union_id = KETRA_STAT_UNION_ID;
  return s;
}

void ParseStatSettings(std::string_view text, StatBuildSettings* settings) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a newline; text then becomes empty and the loop ends.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "dispatch_host") {
      if (!value.empty()) settings->dispatch_host = Utf8ToWide(value);
    } else if (key == "union_id") {
      // A four-digit number, as the statistics servers expect.
      if (value.size() != 4) continue;
      uint32_t id = 0;
      bool digits = true;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        id = id * 10 + (c - '0');
      }
      // "4821" builds up as 4, 48, 482, 4821. "0999" has four digits but is refused for being
      // below 1000.
      if (digits && id >= 1000) settings->default_union_id = id;
    }
  }
}

StatBuildSettings ReadStatBuildSettings(HMODULE module) {
  StatBuildSettings settings = BuiltInStatSettings();
  HRSRC res = FindResourceW(module, kStatSettingsName, kStatSettingsType);
  if (!res) return settings;
  HGLOBAL loaded = LoadResource(module, res);
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  // Resource data carries no terminator, so its length has to come from SizeofResource.
  if (data) ParseStatSettings(std::string_view(data, SizeofResource(module, res)), &settings);
  return settings;
}

}  // namespace ketra
