#pragma once
// Command lines built from separate arguments.
#include <string>

namespace ketra {

// One argument in double quotes, escaped so that CommandLineToArgvW (and the C
// runtime) give it back unchanged: quotes and the backslashes before them, and
// trailing backslashes, are doubled as those rules need.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace ketra
