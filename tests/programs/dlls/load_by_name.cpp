// Loads a DLL by bare name with the default search order; the control case of
// the planting test. usage: load_by_name.exe NAME
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  return LoadLibraryW(argv[1]) ? 0 : 1;
}
