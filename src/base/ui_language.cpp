#include "base/ui_language.h"

#include "base/text.h"
#include "base/trace.h"

namespace ketra {
namespace {

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  std::wstring_view p(prefix);
  return s.size() >= p.size() && EqualIgnoringCase(std::wstring_view(s).substr(0, p.size()), p);
}

// Which of the host's tables a user's language reads best.
std::wstring MapPreferred(const std::wstring& tag) {
  for (const wchar_t* t : {L"zh-TW", L"zh-HK", L"zh-MO"})
    if (EqualIgnoringCase(tag, t)) return L"zh-TW";
  if (StartsWithNoCase(tag, L"zh-Hant")) return L"zh-TW";
  for (const wchar_t* t : {L"zh-CN", L"zh-SG", L"zh"})
    if (EqualIgnoringCase(tag, t)) return L"zh-CN";
  if (StartsWithNoCase(tag, L"zh-Hans")) return L"zh-CN";
  return L"en-US";
}

// The first language of the tag's chain that is offered, spelt as offered;
// empty when none is.
std::wstring FirstOffered(const std::wstring& tag, const std::vector<std::wstring>& offered) {
  for (const std::wstring& t : UiLanguageChain(tag))
    for (const std::wstring& o : offered)
      if (EqualIgnoringCase(t, o)) return o;
  return L"";
}

std::wstring& Current() {
  static std::wstring current = kUiLanguageDefault;
  return current;
}

}  // namespace

const std::vector<std::wstring>& HostUiLanguages() {
  static const std::vector<std::wstring> languages = {L"zh-CN", L"en-US", L"zh-TW"};
  return languages;
}

std::vector<std::wstring> UiLanguageChain(const std::wstring& tag) {
  std::vector<std::wstring> chain;
  if (!tag.empty()) chain.push_back(tag);
  // Traditional Chinese readers read Simplified before English; every other
  // language ends at the default, whose table is complete.
  if (EqualIgnoringCase(tag, kUiLanguageDefault)) return chain;
  chain.push_back(kUiLanguageDefault);
  return chain;
}

std::wstring ResolveUiLanguage(const std::wstring& setting, const std::vector<std::wstring>& preferred,
                               const std::vector<std::wstring>& offered) {
  std::wstring fallback = FirstOffered(kUiLanguageDefault, offered);
  if (fallback.empty()) fallback = kUiLanguageDefault;
  if (setting.empty()) return fallback;
  if (EqualIgnoringCase(setting, kUiLanguageAuto)) {
    if (preferred.empty()) return fallback;
    std::wstring found = FirstOffered(MapPreferred(preferred.front()), offered);
    return found.empty() ? fallback : found;
  }
  for (const std::wstring& o : offered)
    if (EqualIgnoringCase(setting, o)) return o;
  DebugTrace(L"UI language '%s' not offered, %s used\r\n", setting.c_str(), fallback.c_str());
  return fallback;
}

std::vector<std::wstring> UserPreferredUiLanguages() {
  ULONG count = 0, size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    TraceFailedCall(L"GetUserPreferredUILanguages", GetLastError(), L"size");
    return {};
  }
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, &buffer[0], &size)) {
    TraceFailedCall(L"GetUserPreferredUILanguages", GetLastError(), L"list");
    return {};
  }
  // A list of names, each ended by a null, the whole by one more.
  std::vector<std::wstring> out;
  for (size_t at = 0; at < buffer.size() && buffer[at];) {
    size_t end = buffer.find(L'\0', at);
    if (end == std::wstring::npos) end = buffer.size();
    out.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool IsHostUiLanguage(const std::wstring& tag) {
  for (const std::wstring& t : HostUiLanguages())
    if (tag == t) return true;
  return false;
}

LANGID UiLanguageId(const std::wstring& tag) {
  if (EqualIgnoringCase(tag, L"zh-CN")) return MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
  if (EqualIgnoringCase(tag, L"en-US")) return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  if (EqualIgnoringCase(tag, L"zh-TW")) return MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
  return 0;
}

const std::wstring& CurrentUiLanguage() { return Current(); }

void SetCurrentUiLanguage(const std::wstring& tag) { Current() = tag; }

}  // namespace ketra
