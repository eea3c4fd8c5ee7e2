#include "installer/command_line.h"

#include <windows.h>

#include "base/command_line_quote.h"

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

namespace {

bool FillParams(const std::wstring& text, const std::vector<std::wstring>& argv, CommandLineParams& params) {
  params.text = text;
  params.argv = argv;
  params.values.clear();
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::wstring& arg = argv[i];
    if (arg.empty() || arg[0] != L'/') continue;
    size_t start = arg.find_first_not_of(L'/');
    if (start == std::wstring::npos) continue;  // slashes only: no key
    std::wstring value;
    if (i + 1 < argv.size() && (argv[i + 1].empty() || argv[i + 1][0] != L'/')) value = argv[++i];
    params.values[arg.substr(start)] = value;  // the last occurrence wins
  }
  return !argv.empty();
}

}  // namespace

bool ParseCommandLine(const std::wstring& text, CommandLineParams& params) {
  return FillParams(text, SplitCommandLine(text), params);
}

bool ParseProcessCommandLine(CommandLineParams& params) {
  return FillParams(GetCommandLineW(), ProcessArguments(), params);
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
