#pragma once
// Command lines built from separate arguments, and split back into them.
#include <string>
#include <vector>

namespace ketra {

// One argument in double quotes, escaped so that CommandLineToArgvW (and the C
// runtime) give it back unchanged: quotes and the backslashes before them, and
// trailing backslashes, are doubled as those rules need.
std::wstring QuoteArgument(const std::wstring& arg);

// The arguments of a command line by CommandLineToArgvW's rules, the program
// first. An empty text has no arguments (CommandLineToArgvW would give the
// running program's path instead); so has a text it cannot split.
std::vector<std::wstring> SplitCommandLine(const std::wstring& text);

// The installer's own command line (GetCommandLineW) split once: the host's
// keys and the scripts' arguments are read from this one list, so a quoted
// argument means the same to both.
const std::vector<std::wstring>& ProcessArguments();

}  // namespace ketra
