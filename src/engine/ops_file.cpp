// Files and directories: create, copy, move, rename, the several deletes,
// temporary and unique names, existence.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>
#include <string>

#include "base/delete_routines.h"
#include "base/message_box.h"
#include "base/trace.h"
#include "base/ui_text.h"
#include "engine/script_args.h"
#include "engine/script_engine.h"
#include "engine/script_function_ref.h"
#include "engine/script_ops.h"

namespace ketra {
namespace {

constexpr FILEOP_FLAGS kCopyFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;                   // 0x214
constexpr FILEOP_FLAGS kMoveFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;   // 0x614
constexpr FILEOP_FLAGS kDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION;                                     // 0x14
constexpr FILEOP_FLAGS kSilentDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

constexpr wchar_t kErrorCode[] = L"SHFileOperation error code : %#x\r\n";
constexpr wchar_t kIsDirectoryTrace[] = L"PathIsDirectoryW";
constexpr wchar_t kIsFileTrace[] = L"Path is file!";

bool Exists(const std::wstring& path) { return PathFileExistsW(path.c_str()) != FALSE; }

// One source and at most one destination; each list ends with two zeros.
int ShellFileOperation(UINT func, const std::wstring& from, const std::wstring* to, FILEOP_FLAGS flags) {
  std::wstring from_list = from + L'\0';
  std::wstring to_list = to ? *to + L'\0' : std::wstring();
  SHFILEOPSTRUCTW op = {};
  op.hwnd = nullptr;
  op.wFunc = func;
  op.pFrom = from_list.c_str();
  op.pTo = to ? to_list.c_str() : nullptr;
  // The shell's own error box would wait for a person who is not there.
  op.fFlags = HasInteractiveDesktop() ? flags : flags | FOF_NOERRORUI;
  op.hNameMappings = nullptr;
  op.lpszProgressTitle = nullptr;
  return SHFileOperationW(&op);
}

// The shell's delete follows junctions and symbolic links into what they
// point to; a folder or a link is therefore deleted by our own walk, which
// removes a link itself and never enters it. Plain files keep the shell call.
int DeletePath(const std::wstring& path, FILEOP_FLAGS flags) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return static_cast<int>(DeleteTreeWithoutFollowingLinks(path));
  return ShellFileOperation(FO_DELETE, path, nullptr, flags);
}

int Lua_CreateDirectory(lua_State* L) {
  std::wstring path = ArgPath(L, 1);
  if (Exists(path)) return PushBool(L, true);
  SHCreateDirectory(nullptr, path.c_str());
  if (Exists(path)) {
    DebugTrace(L"Create Directory %s!\r\n", path.c_str());
    return PushBool(L, true);
  }
  DebugTrace(kTraceNotExists, L"Lua_CreateDirectory", path.c_str());
  return PushBool(L, false);
}

struct TransferKind {
  UINT func;
  FILEOP_FLAGS flags;
  const wchar_t* name;
  const wchar_t* success;
  const wchar_t* failure;
};

constexpr TransferKind kCopy = {FO_COPY, kCopyFlags, L"Lua_CopyFile", L"Copy %s to %s !", L"Copy %s to %s failed!"};
constexpr TransferKind kMove = {FO_MOVE, kMoveFlags, L"Lua_MoveFile", L"Move %s to %s !", L"Move %s to %s failed!"};

int Transfer(lua_State* L, const TransferKind& kind) {
  std::wstring source = ArgPath(L, 1);
  std::wstring destination = ArgPath(L, 2);
  if (!Exists(source)) {
    DebugTrace(kTraceNotExists, kind.name, source.c_str());
    return PushBool(L, false);
  }
  int code = ShellFileOperation(kind.func, source, &destination, kind.flags);
  if (code == 0) {
    DebugTrace(kind.success, source.c_str(), destination.c_str());
    return PushBool(L, true);
  }
  DebugTrace(kind.failure, source.c_str(), destination.c_str());
  DebugTrace(kErrorCode, code);
  return PushBool(L, false);
}

int Lua_CopyFile(lua_State* L) { return Transfer(L, kCopy); }
int Lua_MoveFile(lua_State* L) { return Transfer(L, kMove); }

int Lua_RenameFile(lua_State* L) {
  std::wstring source = ArgPath(L, 1);
  std::wstring target = ArgPath(L, 2);
  if (!Exists(source)) {
    DebugTrace(kTraceNotExists, L"Lua_RenameFile", source.c_str());
    return PushBool(L, false);
  }
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DebugTrace(L"MoveFile %s to %s !", source.c_str(), target.c_str());
    return PushBool(L, true);
  }
  DebugTrace(L"MoveFile %s to %s failed!", source.c_str(), target.c_str());
  return PushBool(L, false);
}

std::wstring DeletePromptText(const std::wstring& path) {
  std::wstring format(UiText(IDS_DELETE_PROMPT));
  size_t at = format.find(L"%s");
  return format.replace(at, 2, path);
}

int Lua_DeleteFile(lua_State* L) {
  std::wstring path = ArgPath(L, 1);
  // Retry runs the whole operation again with the same argument.
  for (;;) {
    if (!Exists(path)) return PushBool(L, true);
    int code = DeletePath(path, kDeleteFlags);
    if (code == 0) return PushBool(L, true);
    std::wstring text = DeletePromptText(path);
    bool unattended = false;
    int answer =
        ShowMessageBox(nullptr, text, UiText(IDS_CAPTION_NOTICE), MB_ICONQUESTION | MB_ABORTRETRYIGNORE, &unattended);
    // The host ends the run; it tells a person's Abort from one given for no one.
    if (answer == IDABORT) {
      HostStop().delete_aborted(unattended);
      return PushBool(L, false);
    }
    if (answer == IDRETRY) continue;
    DebugTrace(L"Delete %s failed!\r\n", path.c_str());
    DebugTrace(kErrorCode, code);
    return PushBool(L, answer == IDIGNORE);
  }
}

int Lua_DeleteFileEx(lua_State* L) {
  std::wstring path = ArgPath(L, 1);
  if (!Exists(path)) return PushBool(L, true);
  return PushBool(L, DeletePath(path, kSilentDeleteFlags) == 0);
}

int Lua_DelFileRecursive(lua_State* L) {
  DebugTrace(L"Lua_DelFileRecursive");
  std::wstring path = ArgPath(L, 1);
  if (!Exists(path)) return PushBool(L, true);
  if (PathIsDirectoryW(path.c_str())) {
    DebugTrace(kIsDirectoryTrace);
    DeleteDirectories(path);
  } else {
    DebugTrace(kIsFileTrace);
    DeleteFileW(path.c_str());  // a file that stays is not reported
  }
  return 0;
}

int Lua_DelFileRecursiveEx(lua_State* L) {
  DebugTrace(L"Lua_DelFileRecursiveEx");
  // The callback is the last argument; the reference goes with this frame,
  // also when a script error in the callback unwinds it.
  std::unique_ptr<ScriptFunctionRef> callback;
  if (lua_gettop(L) >= 1 && lua_type(L, -1) == LUA_TFUNCTION) callback = std::make_unique<ScriptFunctionRef>(L);
  std::wstring path = ArgPath(L, 1);
  if (!Exists(path)) return PushBool(L, true);
  if (PathIsDirectoryW(path.c_str())) {
    DebugTrace(kIsDirectoryTrace);
    DeleteFailureCallback on_failure;
    if (callback) {
      on_failure = [&callback](const std::wstring& file, DWORD error) { callback->CallWithPathAndCode(file, error); };
    }
    DeleteDirectoriesEx(path, on_failure);
  } else {
    DebugTrace(kIsFileTrace);
    if (!DeleteFileW(path.c_str()) && callback) callback->CallWithPathAndCode(path, GetLastError());
  }
  return 0;
}

int Lua_DeleteFileAfterReboot(lua_State* L) {
  DebugTrace(L"Lua_DeleteFileAfterReboot");
  std::wstring path = ArgPath(L, 1);
  if (!Exists(path)) return PushBool(L, true);
  // A refusal (not elevated) is the result alone, with no trace of its own.
  return PushBool(L, MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE);
}

int Lua_GetTempFileName(lua_State* L) {
  std::wstring folder = ArgPath(L, 1);
  std::wstring prefix = ArgText(L, 2);
  wchar_t name[MAX_PATH] = {};
  if (!GetTempFileNameW(folder.c_str(), prefix.c_str(), 0, name)) {
    lua_pushnil(L);
    return 1;
  }
  PushText(L, name);
  return 1;
}

int Lua_GetTempPath(lua_State* L) {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  if (n == 0 || n > MAX_PATH) {
    buffer[0] = L'\0';
    DebugTrace(L"GetTempPath Failed!");
  } else {
    // When the second query fails the temporary folder stays the answer,
    // not whatever the failed call left in the buffer.
    wchar_t appdata[MAX_PATH + 1] = {};
    if (SHGetSpecialFolderPathW(nullptr, appdata, CSIDL_LOCAL_APPDATA, FALSE))
      lstrcpynW(buffer, appdata, MAX_PATH + 1);
    else
      DebugTrace(L"Get Local AppData Failed!");
  }
  PushText(L, buffer);
  return 1;
}

int Lua_PathFileExists(lua_State* L) { return PushBool(L, Exists(ArgText(L, 1))); }

int Lua_PathYetAnotherMakeUniqueName(lua_State* L) {
  std::wstring path = ArgText(L, 1);
  wchar_t unique[MAX_PATH + 1] = {};
  // The shell builds the name in classic 260-unit buffers: a longer template
  // gets no name rather than an overrun.
  if (path.size() >= MAX_PATH || !PathYetAnotherMakeUniqueName(unique, path.c_str(), nullptr, nullptr)) unique[0] = L'\0';
  unique[MAX_PATH] = L'\0';
  PushText(L, unique);
  return 1;
}

}  // namespace

const luaL_Reg kFileOps[] = {
    {"Lua_CreateDirectory", &Lua_CreateDirectory},
    {"Lua_CopyFile", &Lua_CopyFile},
    {"Lua_MoveFile", &Lua_MoveFile},
    {"Lua_RenameFile", &Lua_RenameFile},
    {"Lua_DeleteFile", &Lua_DeleteFile},
    {"Lua_DeleteFileEx", &Lua_DeleteFileEx},
    {"Lua_DelFileRecursive", &Lua_DelFileRecursive},
    {"Lua_DelFileRecursiveEx", &Lua_DelFileRecursiveEx},
    {"Lua_DeleteFileAfterReboot", &Lua_DeleteFileAfterReboot},
    {"Lua_GetTempFileName", &Lua_GetTempFileName},
    {"Lua_GetTempPath", &Lua_GetTempPath},
    {"Lua_PathFileExists", &Lua_PathFileExists},
    {"Lua_PathYetAnotherMakeUniqueName", &Lua_PathYetAnotherMakeUniqueName},
    {nullptr, nullptr},
};

}  // namespace ketra
