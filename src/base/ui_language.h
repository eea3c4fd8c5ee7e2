#pragma once
// The language the host, the toolkit and Uninstall.exe speak: chosen once at
// start-up from the global_ui_language setting (or, for Uninstall.exe, from
// what the install recorded), before any window or box.
#include <windows.h>

#include <string>
#include <vector>

namespace ketra {

constexpr wchar_t kUiLanguageDefault[] = L"zh-CN";
constexpr wchar_t kUiLanguageAuto[] = L"auto";

// The languages the host's own string tables carry, the default first.
const std::vector<std::wstring>& HostUiLanguages();

// The tag first, then the languages its texts fall back to, always ending
// with zh-CN: zh-TW -> {zh-TW, zh-CN}; en-US -> {en-US, zh-CN}; zh-CN -> {zh-CN}.
std::vector<std::wstring> UiLanguageChain(const std::wstring& tag);

// The language of a run. setting: the global_ui_language value (empty when
// absent: zh-CN); "auto": the first of the user's preferred languages mapped
// onto a table (zh-TW, zh-HK, zh-MO, zh-Hant* -> zh-TW; zh-CN, zh-SG, zh-Hans*,
// zh -> zh-CN; any other -> en-US) and then along its chain to one offered,
// zh-CN when there is none; any other text a tag, taken when offered (or its
// chain's first offered language), otherwise zh-CN with a trace. Tags are
// compared without regard to case; the result is spelt as offered.
std::wstring ResolveUiLanguage(const std::wstring& setting, const std::vector<std::wstring>& preferred,
                               const std::vector<std::wstring>& offered);

// The user's UI languages, most preferred first (GetUserPreferredUILanguages,
// which every Windows from Vista on has); empty when the call fails.
std::vector<std::wstring> UserPreferredUiLanguages();

// True for a tag the host's tables carry, spelt exactly as HostUiLanguages
// spells it (what a recorded value must be to be taken).
bool IsHostUiLanguage(const std::wstring& tag);

// The resource language of a host tag (zh-CN 0x0804, en-US 0x0409, zh-TW
// 0x0404); 0 for any other.
LANGID UiLanguageId(const std::wstring& tag);

// The run's language: zh-CN until start-up sets it.
const std::wstring& CurrentUiLanguage();
void SetCurrentUiLanguage(const std::wstring& tag);

}  // namespace ketra
