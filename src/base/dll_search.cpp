#include "base/dll_search.h"

#include <windows.h>

namespace ketra {

void RestrictDllSearchPath() {
  // The installer runs elevated from a download folder: a DLL planted beside it
  // must never be picked up by a bare-name load.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  SetDllDirectoryW(L"");  // also drop the current directory from the legacy search
}

}  // namespace ketra
