#pragma once
// Conversions at the boundary: host strings are UTF-16, script strings UTF-8,
// and a few places use the thread's ANSI code page.
#include <cstdint>
#include <string>
#include <string_view>

namespace ketra {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);

// Equal as Windows compares file and registry names: ordinal, without regard to case.
bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b);

// The system's text for an error code, without its line ending ("" if none).
std::wstring SystemErrorText(uint32_t error);

}  // namespace ketra
