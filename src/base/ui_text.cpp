#include "base/ui_text.h"

#include "base/ui_language.h"
#include "base/trace.h"

namespace ketra {

bool StringFromBlock(const void* block, size_t size, UINT index, std::wstring* text) {
  const WORD* p = static_cast<const WORD*>(block);
  size_t units = size / sizeof(WORD), at = 0;
  for (UINT i = 0; i < 16 && at < units; ++i) {
    size_t length = p[at++];
    if (length > units - at) return false;
    if (i == index) {
      if (length == 0) return false;
      text->assign(reinterpret_cast<const wchar_t*>(p + at), length);
      return true;
    }
    at += length;
  }
  return false;
}

std::wstring UiTextIn(HMODULE module, UINT id, const std::vector<std::wstring>& languages) {
  for (const std::wstring& tag : languages) {
    LANGID lang = UiLanguageId(tag);
    if (!lang) continue;
    HRSRC res = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), lang);
    if (!res) continue;
    HGLOBAL loaded = LoadResource(module, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    std::wstring text;
    if (data && StringFromBlock(data, SizeofResource(module, res), id % 16, &text)) return text;
  }
  DebugTrace(L"UI text %u not found\r\n", id);
  return L"";
}

std::wstring UiText(UINT id) { return UiTextIn(GetModuleHandleW(nullptr), id, UiLanguageChain(CurrentUiLanguage())); }

std::wstring UiTextWith(UINT id, const std::wstring& value) {
  std::wstring text = UiText(id);
  size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace ketra
