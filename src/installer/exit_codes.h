#pragma once
// Process exit codes. A normal end, a second instance and a user's cancel are 0;
// every failure has a code of its own (the README lists them).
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

}  // namespace ketra
