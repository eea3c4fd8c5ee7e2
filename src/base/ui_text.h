#pragma once
// The host's texts by id (base/ui_text_ids.h) in the run's language, from the
// STRINGTABLE resources of the program (src/base/lang/<tag>.rc), falling back
// along the language's chain (base/ui_language.h). Looked up by the table's
// own language, never by the thread's UI language as LoadStringW does.
#include <windows.h>

#include <string>
#include <vector>

#include "base/ui_text_ids.h"

namespace ketra {

// The text in CurrentUiLanguage(), or in the first language of its chain that
// holds it; empty (and traced) when none does.
std::wstring UiText(UINT id);

// The text with its one %s replaced by the value (product names, paths: the
// value is never read as a format).
std::wstring UiTextWith(UINT id, const std::wstring& value);

// The lookup itself: the first of the languages whose table in the module
// holds the id.
std::wstring UiTextIn(HMODULE module, UINT id, const std::vector<std::wstring>& languages);

// String number `index` (0..15) of an RT_STRING block: 16 strings, each a
// count of UTF-16 units followed by them. False when the block is too short
// or the string is empty (an id the table does not hold).
bool StringFromBlock(const void* block, size_t size, UINT index, std::wstring* text);

}  // namespace ketra
