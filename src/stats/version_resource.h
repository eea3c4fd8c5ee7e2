#pragma once
// The product version from a module's own version resource, read without
// version.dll (not a known DLL, so the installer avoids loading it).
#include <windows.h>

#include <cstddef>

namespace ketra {

struct ProductVersion {
  unsigned major = 1, minor = 0, build = 0, revision = 1;  // used when unreadable
};

// Parses a VS_VERSIONINFO block; false when it is not one or is cut short.
bool ParseVersionInfo(const void* data, size_t size, ProductVersion* out);
// The module's product version, or 1.0.0.1 when it has no readable resource.
ProductVersion ReadProductVersion(HMODULE module);

}  // namespace ketra
