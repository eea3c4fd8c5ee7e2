/*
 * Splits a command line at slashes into pieces and each piece at its first space into a key and a
 * value, stored in a map that later lookups read. Text before the first slash is a piece as well,
 * so "setup.exe /s" yields the keys "setup.exe" and "s", both with empty values.
 */
#include "installer/command_line.h"

namespace ketra {
namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c <= 0x1D; }
}  // namespace

std::vector<std::wstring> SplitTokens(const std::wstring& text, const std::wstring& delimiters) {
  std::vector<std::wstring> pieces;
  size_t pos = 0;
  for (;;) {
    // Skipping whole runs of delimiters means no piece is ever empty: "//a/b" gives "a" and "b".
    pos = text.find_first_not_of(delimiters, pos);
    if (pos == std::wstring::npos) break;
    size_t end = text.find_first_of(delimiters, pos);
    if (end == std::wstring::npos) {
      pieces.push_back(text.substr(pos));
      break;
    }
    pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return pieces;
}

std::wstring TrimBlanks(const std::wstring& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && IsBlank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

bool ParseCommandLine(const std::wstring& text, CommandLineParams& params) {
  params.text = text;
  params.values.clear();
  std::vector<std::wstring> pieces = SplitTokens(text, L"/");
  if (pieces.empty()) return false;
  for (const std::wstring& piece : pieces) {
    size_t space = piece.find(L' ');
    std::wstring key = piece.substr(0, space);
    std::wstring value;
    if (space != std::wstring::npos) {
      value = TrimBlanks(piece.substr(space));
      // One pair of quotes is removed after trimming, so blanks inside them survive. The size test
      // keeps a lone quote from matching as both ends.
      if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
    }
    // A repeated key keeps its last value.
    params.values[key] = value;
  }
  return true;
}

bool GetParam(const CommandLineParams& params, const std::wstring& key, std::wstring& value) {
  value.clear();
  auto it = params.values.find(key);
  if (it == params.values.end()) return false;
  value = it->second;
  return true;
}

unsigned long ParseUnsignedDecimal(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  unsigned long value = 0;
  // "12MB" gives 12, and text without leading digits gives 0.
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + (text[i] - L'0');
  return value;
}

}  // namespace ketra
