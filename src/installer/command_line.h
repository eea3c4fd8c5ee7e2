#pragma once
// The host's own "/key value" command-line parameters.
#include <map>
#include <string>
#include <vector>

namespace ketra {

struct CommandLineParams {
  std::wstring text;
  std::map<std::wstring, std::wstring> values;  // case-sensitive keys
};

std::vector<std::wstring> SplitTokens(const std::wstring& text, const std::wstring& delimiters);
std::wstring TrimBlanks(const std::wstring& text);
// Fills params from text; false when the text held no piece (the map is then empty).
bool ParseCommandLine(const std::wstring& text, CommandLineParams& params);
// Sets value to "" first; true when the key is present (even with an empty value).
bool GetParam(const CommandLineParams& params, const std::wstring& key, std::wstring& value);

// Reads leading blanks then decimal digits; stops at the first other character.
unsigned long ParseUnsignedDecimal(const std::wstring& text);

}  // namespace ketra
