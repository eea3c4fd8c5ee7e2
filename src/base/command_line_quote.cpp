#include "base/command_line_quote.h"

#include <windows.h>
#include <shellapi.h>

#include "base/scoped_handle.h"

namespace ketra {

std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
  std::vector<std::wstring> args;
  if (text.empty()) return args;
  int count = 0;
  UniqueLocalMemory<LPWSTR*> argv(CommandLineToArgvW(text.c_str(), &count));
  if (!argv.Get() || count < 1) return args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.emplace_back(argv.Get()[i]);
  return args;
}

const std::vector<std::wstring>& ProcessArguments() {
  static const std::vector<std::wstring> args = SplitCommandLine(GetCommandLineW());
  return args;
}

}  // namespace ketra
