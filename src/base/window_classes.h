#pragma once
// Window class names (and the one window title) that one program registers
// and another looks for.
namespace ketra {

// The install window; a second installer brings it to the front.
constexpr wchar_t kInstallWindowClass[] = L"CDlgInstall";

// The installed application's main window, told that an install is starting.
constexpr wchar_t kAppMainWindowClass[] = L"LumoBaseRecordWnd_Calendar";
constexpr wchar_t kAppMainWindowTitle[] = L"LumoRecordWnd_Calendar";

// Uninstall.exe's feedback dialog.
constexpr wchar_t kUninstallFeedbackWindowClass[] = L"LumoUninstallFeedback";

}  // namespace ketra
