#pragma once
// Process exit codes of the installer and of Uninstall.exe, in one place (the
// README lists them). A normal end, a second instance and a user's cancel are
// 0; every failure has a code of its own. The two programs share the codes of
// a run the scripts stopped (4 and 8).
namespace ketra {

enum ExitCode : int {
  kExitOk = 0,
  kExitSettingsChunkFailed = 2,   // GLOBAL_VAR.LUAC missing or not loadable
  kExitInstallChunkFailed = 3,    // INSTSCRIPT.LUAC missing or not loadable
  kExitScriptErrorCode = 4,       // fatal script error, after its box was answered
  kExitSkinFailed = 5,            // skin resource missing or unreadable (interactive run)
  kExitNoInteractiveRun = 6,      // the install window or its worker could not be started
  kExitInstallFolderRefused = 7,  // silent run: the install folder is unsafe or could not be secured
  kExitDeleteAbortedUnattendedCode = 8,  // Lua_DeleteFile failed with no one to ask (no interactive desktop)
  kExitWindowsTooOld = 10,        // used by the install script
  kExitExtractionFailed = 11,     // used by the install script
};

// Uninstall.exe; 4 and 8 as above.
enum UninstallExitCode : int {
  kUninstallOk = 0,               // uninstalled
  kUninstallSettingsChunk = 2,    // Uninst.dar0 missing or not loadable
  kUninstallChunk = 3,            // Uninst.dar1 missing or not loadable
  kUninstallNoInstallRecord = 5,  // no uninstall entry under HKLM records the install folder
  kUninstallCopyNotStarted = 6,   // the private copy could not be made, started or waited for
  kUninstallDeclined = 7,         // the user declined the confirmation
  kUninstallIncomplete = 9,       // the uninstall ran, but the install folder or a registry key of the product remains
  kUninstallFolderUnsafe = 12,    // the install folder, or a folder above it, may be changed by others, or is a link
  kUninstallScriptNotRecorded = 13,  // Uninst.dar0/1 differs from the SHA-256 the install recorded in HKLM (or none is)
};
static_assert(int{kUninstallNoInstallRecord} != int{kExitScriptErrorCode} &&
                  int{kUninstallCopyNotStarted} != int{kExitScriptErrorCode} &&
                  int{kUninstallDeclined} != int{kExitDeleteAbortedUnattendedCode},
              "the codes of a run the scripts stopped stay distinct");

}  // namespace ketra
