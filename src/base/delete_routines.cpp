#include "base/delete_routines.h"

#include "base/file_paths.h"
#include "base/trace.h"

namespace ketra {
namespace {

// The delete routines' walk: links are traced and removed as links, nested
// folders traced under the calling routine's name (the Ex one whenever a
// callback was handed over), undeletable files reported to that callback.
DWORD DeleteWalk(const std::wstring& path, const DeleteFailureCallback* on_failure) {
  TreeDeleteOptions options;
  // The search works in classic 260-unit buffers; a longer name is not walked.
  options.max_path = MAX_PATH;
  options.on_link = [](const std::wstring& link) { DebugTrace(kTraceLinkNotFollowed, link.c_str()); };
  const wchar_t* routine =
      on_failure ? L"KetraScriptEngine::DeleteDirectoriesEx" : L"KetraScriptEngine::DeleteDirectories";
  options.on_folder = [routine](const std::wstring& folder) { DebugTrace(L"%s %s", routine, folder.c_str()); };
  if (on_failure && *on_failure) options.on_file_failure = *on_failure;
  options.before_remove = &LeaveDirectoryIfCurrent;
  return DeleteTree(path, options);
}

}  // namespace

// The traces keep the names the script operations' logs have always shown.
void DeleteDirectories(const std::wstring& path) {
  DebugTrace(L"%s %s", L"KetraScriptEngine::DeleteDirectories", path.c_str());
  DeleteWalk(path, nullptr);
}

void DeleteDirectoriesEx(const std::wstring& path, const DeleteFailureCallback& on_failure) {
  DebugTrace(L"%s %s", L"KetraScriptEngine::DeleteDirectoriesEx", path.c_str());
  DeleteWalk(path, &on_failure);
}

DWORD DeleteTreeWithoutFollowingLinks(const std::wstring& path) { return DeleteWalk(path, nullptr); }

void LeaveDirectoryIfCurrent(const std::wstring& path) {
  wchar_t current[MAX_PATH + 1] = {};
  DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
  if (n == 0 || n > MAX_PATH) return;
  if (path != current) return;
  // "C:" alone would mean "the current folder of drive C"; keep the root's backslash.
  std::wstring parent = FolderOfPath(current, DriveRoot::kWithBackslash);
  if (parent.empty()) return;
  SetCurrentDirectoryW(parent.c_str());
}

}  // namespace ketra
