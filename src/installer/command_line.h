#pragma once
// The host's own "/key value" command-line parameters, read from the same
// argument list the scripts get, so a quoted argument is one value to both.
#include <map>
#include <string>
#include <vector>

namespace ketra {

struct CommandLineParams {
  std::wstring text;
  std::vector<std::wstring> argv;               // the arguments, the program first
  std::map<std::wstring, std::wstring> values;  // case-sensitive keys
};

std::vector<std::wstring> SplitTokens(const std::wstring& text, const std::wstring& delimiters);
std::wstring TrimBlanks(const std::wstring& text);
// Fills params from text split by CommandLineToArgvW's rules: after the
// program, an argument that starts with "/" is a key (its leading slashes
// dropped) and the next argument, unless it starts with "/" too, its value.
// Other arguments belong to the scripts and are no key. False when the text
// held no argument (the map is then empty).
bool ParseCommandLine(const std::wstring& text, CommandLineParams& params);
// The same for the installer's own command line, from the one split the
// scripts read too.
bool ParseProcessCommandLine(CommandLineParams& params);
// Sets value to "" first; true when the key is present (even with an empty value).
bool GetParam(const CommandLineParams& params, const std::wstring& key, std::wstring& value);

// Reads leading blanks then decimal digits; stops at the first other character.
unsigned long ParseUnsignedDecimal(const std::wstring& text);

}  // namespace ketra
