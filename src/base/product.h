#pragma once
// The product's names and the window texts made from them. A build's settings
// name its product (global_product_name, global_log_name, ...); these are the
// sample product's, used wherever the settings name none.
#include <string>

#include "base/ui_text.h"

namespace ketra {

constexpr wchar_t kDefaultProductName[] = L"露莫桌面日历";
constexpr wchar_t kDefaultProductRegistryKey[] = L"SOFTWARE\\LumoDesktopCalendar";

// Base names of the day's logs in the temporary folder.
constexpr wchar_t kDefaultInstallLogBaseName[] = L"LumoDesktopCalendarInstall";
constexpr wchar_t kDefaultUninstallLogBaseName[] = L"LumoDesktopCalendarUninstall";

// The companion search tool's Config.ini entry that "@ung" builds write.
constexpr wchar_t kDefaultUngConfigFolder[] = L"Harwell\\LumoSearch";
constexpr wchar_t kDefaultUngConfigSection[] = L"LumoSearch";
constexpr wchar_t kDefaultUngConfigKey[] = L"GuideNewbieIndex";
constexpr wchar_t kDefaultUngConfigValue[] = L"5";

// The install window's title, in the run's language.
inline std::wstring InstallWindowTitle(const std::wstring& product) {
  return product + UiText(IDS_INSTALL_TITLE_SUFFIX);
}
// The caption of Uninstall.exe's boxes and feedback dialog.
inline std::wstring UninstallCaption(const std::wstring& product) {
  return product + UiText(IDS_UNINSTALL_CAPTION_SUFFIX);
}

}  // namespace ketra
