#pragma once
// The uninstaller's optional question: why the user leaves, a suggestion, a
// contact, and whether the user's own data goes too.
#include <windows.h>

#include <string>

namespace ketra {

struct Feedback {
  std::wstring reasons;     // ids of the chosen reasons, joined by commas ("1,3")
  std::wstring suggestion;
  std::wstring contact;
  bool clear_user_data = false;
};

// Shows the dialog and waits; skipping or closing it leaves `feedback` as it was.
// Without an interactive desktop it is not shown (as if closed).
void AskFeedback(HINSTANCE instance, const std::wstring& caption, Feedback& feedback);

}  // namespace ketra
