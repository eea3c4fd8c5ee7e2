/*
 * Reads the four product version numbers from a module's embedded version resource.
 * ReadProductVersion locates the resource and hands its bytes and size to ParseVersionInfo, which
 * writes the result after its last check has passed. A failure at any stage leaves the defaults of
 * ProductVersion in place.
 */
#include "stats/version_resource.h"

#include <cstring>

namespace ketra {

bool ParseVersionInfo(const void* data, size_t size, ProductVersion* out) {
  static const wchar_t kKey[] = L"VS_VERSION_INFO";
  const auto* base = static_cast<const unsigned char*>(data);
  // wLength, wValueLength, wType, then the key with its terminator.
  const size_t key_offset = 3 * sizeof(WORD);
  const size_t key_bytes = sizeof(kKey);
  if (!data || size < key_offset + key_bytes) return false;
  WORD length, value_length;
  memcpy(&length, base, sizeof(WORD));
  memcpy(&value_length, base + sizeof(WORD), sizeof(WORD));
  if (length > size) return false;
  if (memcmp(base + key_offset, kKey, key_bytes) != 0) return false;
  // The fixed block starts on the next 4-byte boundary after the key: 6 + 32 = 38 bytes, rounded
  // up to 40.
  size_t value_offset = (key_offset + key_bytes + 3) & ~size_t(3);
  if (value_length < sizeof(VS_FIXEDFILEINFO) || value_offset + sizeof(VS_FIXEDFILEINFO) > length) return false;
  VS_FIXEDFILEINFO info;
  memcpy(&info, base + value_offset, sizeof(info));
  if (info.dwSignature != 0xFEEF04BD) return false;
  // Each DWORD packs two numbers, high word first: 0x00020005 gives major 2 and minor 5.
  out->major = HIWORD(info.dwProductVersionMS);
  out->minor = LOWORD(info.dwProductVersionMS);
  out->build = HIWORD(info.dwProductVersionLS);
  out->revision = LOWORD(info.dwProductVersionLS);
  return true;
}

ProductVersion ReadProductVersion(HMODULE module) {
  ProductVersion version;
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!res) return version;
  HGLOBAL loaded = LoadResource(module, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  ProductVersion parsed;
  if (data && ParseVersionInfo(data, SizeofResource(module, res), &parsed)) version = parsed;
  return version;
}

}  // namespace ketra
