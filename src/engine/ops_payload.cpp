// Lua_UnCompress7z and Lua_ExtractResource: the embedded payload and other
// resources of the installer, written to disk.
#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/resource_names.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"
#include "engine/script_args.h"
#include "engine/script_function_ref.h"
#include "engine/script_ops.h"
#include "payload/extract_archive.h"
#include "payload/install_record.h"
#include "payload/payload_digest.h"

namespace ketra {
namespace {

constexpr const wchar_t* kPayloadType = kPayloadResourceType;
constexpr const wchar_t* kDigestType = kPayloadDigestType;
constexpr wchar_t kUnCompressTrace[] = L"UnCompress %s to %s .\r\n";
constexpr wchar_t kLoadResourceFailedTrace[] = L"Fun:%s ,LoadResource failed!\r\n";

// A resource named by a script argument: a number (or numeric text) is an id
// (low 16 bits), anything else a name.
struct ResourceKey {
  bool by_id = false;
  WORD id = 0;
  std::wstring name;
  const wchar_t* Get() const { return by_id ? MAKEINTRESOURCEW(id) : name.c_str(); }
};

ResourceKey ArgResourceKey(lua_State* L, int index) {
  ResourceKey key;
  if (lua_isnumber(L, index)) {
    key.by_id = true;
    key.id = static_cast<WORD>(static_cast<unsigned long long>(ArgInteger(L, index)) & 0xFFFF);
  } else {
    key.name = ArgText(L, index);
  }
  return key;
}

// A loaded resource of the installer's own module; freed on every path.
struct LoadedResource {
  HRSRC info = nullptr;
  HGLOBAL handle = nullptr;
  ~LoadedResource() {
    if (handle) FreeResource(handle);
  }
  bool Load(const wchar_t* type, const ResourceKey& key) {
    HMODULE self = GetModuleHandleW(nullptr);
    info = FindResourceW(self, key.Get(), type);
    if (info) handle = LoadResource(self, info);
    return handle != nullptr;
  }
  const void* Data() const { return LockResource(handle); }
  DWORD Size() const { return SizeofResource(GetModuleHandleW(nullptr), info); }
};

// A damaged installer must not damage an installation: a payload that has a
// digest beside it is compared with it before anything is written. One
// without a digest still goes through the archive's own CRC checks, which
// also run before anything is replaced.
bool PayloadDigestMatches(const ResourceKey& key, const ArchiveInMemory& archive) {
  LoadedResource digest;
  if (!digest.Load(kDigestType, key)) {
    DebugTrace(L"Fun:%s, Description: no payload digest found, relying on the archive's own checks\r\n",
               L"Lua_UnCompress7z");
    return true;
  }
  Sha256Digest actual = DigestOfArchive(archive);
  if (digest.Size() != actual.size() || !digest.Data() ||
      std::memcmp(actual.data(), digest.Data(), actual.size()) != 0) {
    DebugTrace(L"Fun:%s, Description: payload digest mismatch, nothing extracted!\r\n", L"Lua_UnCompress7z");
    return false;
  }
  return true;
}

// What the script is handed about its last Lua_UnCompress7z, beside the
// boolean result: the global is nil after a success; after a failure it is
// "<item>: error <code> (<system text>)", or "extraction result <code>" when
// no one item failed (a damaged archive). The failing item is also traced.
constexpr char kUnCompressErrorGlobal[] = "UnCompressError";

void HandOverFailure(lua_State* L, ExtractResult result, const ExtractFailure& failure) {
  std::wstring text;
  if (!failure.item.empty()) {
    text = failure.item + L": error " + std::to_wstring(failure.error) + L" (" + SystemErrorText(failure.error) + L")";
    DebugTrace(L"Fun:%s, Description: %s\r\n", L"Lua_UnCompress7z", text.c_str());
  } else {
    text = L"extraction result " + std::to_wstring(ExtractResultCode(result));
  }
  PushText(L, text);
  lua_setglobal(L, kUnCompressErrorGlobal);
}

// The sixth argument, the install's list of files: only a string names one,
// so any other sixth value is still a call with too many arguments.
bool HasFileList(lua_State* L) { return lua_gettop(L) == 6 && lua_type(L, 6) == LUA_TSTRING; }

// Reads the list of the install being replaced; false when it is there but
// unreadable, as then nothing is known about what may go.
bool ReadFileList(const std::wstring& list, std::optional<InstallFiles>* files) {
  files->emplace();
  if (ReadInstallRecord(list, &(*files)->previous)) return true;
  DebugTrace(L"Fun:%s, Description: cannot read the file list %s!\r\n", L"Lua_UnCompress7z", list.c_str());
  return false;
}

// After a complete extraction the list names what is installed now.
ExtractResult WriteFileList(const std::wstring& list, const InstallFiles& files) {
  if (WriteInstallRecord(list, files.installed)) return ExtractResult::kOk;
  DebugTrace(L"Fun:%s, Description: cannot write the file list %s!\r\n", L"Lua_UnCompress7z", list.c_str());
  return ExtractResult::kWriteFailed;
}

// The answer to a call that extracts nothing: what stopped it, and false.
int Refuse(lua_State* L, ExtractResult result, const ExtractFailure& failure) {
  HandOverFailure(L, result, failure);
  lua_pushboolean(L, 0);
  return 1;
}

int Lua_UnCompress7z(lua_State* L) {
  const int argc = lua_gettop(L);
  // Held in locals so that the registry references go on every path, also
  // when a script error in a callback unwinds through this frame.
  std::optional<ScriptFunctionRef> done_ref;
  std::optional<ScriptFunctionRef> error_ref;
  ExtractResult result = ExtractResult::kBadArguments;
  ExtractFailure failure;
  lua_pushnil(L);
  lua_setglobal(L, kUnCompressErrorGlobal);
  const bool listed = HasFileList(L);
  if (argc >= 2 && (argc <= 5 || listed)) {
    std::wstring list;
    std::optional<InstallFiles> files;
    if (listed) {
      list = ArgPath(L, 6);
      if (!ReadFileList(list, &files)) {
        return Refuse(L, ExtractResult::kReadError, {list, ERROR_INVALID_DATA});
      }
    }
    if (argc >= 5 && lua_isfunction(L, 5)) {
      lua_pushvalue(L, 5);
      error_ref.emplace(L);
      if (lua_isfunction(L, 4)) {
        lua_pushvalue(L, 4);
        done_ref.emplace(L);
      }
    } else if (argc == 4 && lua_isfunction(L, 4)) {
      lua_pushvalue(L, 4);
      done_ref.emplace(L);
    }
    FileDoneCallback on_done;
    FileErrorCallback on_error;
    if (done_ref) on_done = [&](const std::wstring& path) { done_ref->CallWithPath(path); };
    if (error_ref)
      on_error = [&](const std::wstring& path, uint32_t code) { return error_ref->CallWithPathAndCode(path, code); };
    const bool from_file = argc >= 3 && lua_isboolean(L, 3) && lua_toboolean(L, 3);

    std::wstring destination = ArgPath(L, 2);
    if (destination.empty() || !PathFileExistsW(destination.c_str())) {
      DebugTrace(kTraceNotExists, L"Lua_UnCompress7z", destination.c_str());
      return Refuse(L, result, {destination, ERROR_PATH_NOT_FOUND});
    }

    if (from_file) {
      std::wstring path = ArgPath(L, 1);
      if (path.empty() || !PathFileExistsW(path.c_str())) {
        DebugTrace(kTraceNotExists, L"Lua_UnCompress7z", path.c_str());
        return Refuse(L, result, {path, ERROR_FILE_NOT_FOUND});
      }
      DebugTrace(kUnCompressTrace, path.c_str(), destination.c_str());
      result = ExtractArchiveFromFile(path, destination, on_done, on_error, 0, nullptr, files ? &*files : nullptr,
                                      &failure);
    } else {
      ResourceKey key = ArgResourceKey(L, 1);
      LoadedResource payload;
      if (!payload.Load(kPayloadType, key)) {
        DebugTrace(kLoadResourceFailedTrace, L"Lua_UnCompress7z");
        return Refuse(L, result, {});
      }
      if (!key.by_id) DebugTrace(kUnCompressTrace, key.name.c_str(), destination.c_str());
      // Read in place through a stream that restores the signature: no copy of
      // the payload and no write into the loaded image.
      const ArchiveInMemory archive{payload.Data(), payload.Size(), true};
      if (!archive.data) {
        result = ExtractResult::kReadError;
      } else if (!PayloadDigestMatches(key, archive)) {
        result = ExtractResult::kCrcError;
      } else {
        result = ExtractArchiveFromMemory(archive, destination, on_done, on_error, 0, nullptr,
                                          files ? &*files : nullptr, &failure);
      }
    }
    if (result == ExtractResult::kOk && files) {
      result = WriteFileList(list, *files);
      if (result != ExtractResult::kOk) failure = {list, GetLastError()};
    }
  }
  if (result != ExtractResult::kOk) {
    DebugTrace(L"Fun:%s, Description: UnCompress failed.!\r\n", L"Lua_UnCompress7z");
    HandOverFailure(L, result, failure);
    lua_pushboolean(L, 0);
  } else {
    DebugTrace(L"UnCompress successful.\r\n");
    lua_pushboolean(L, 1);
  }
  return 1;
}

int Lua_ExtractResource(lua_State* L) {
  std::wstring destination = ArgPath(L, 3);
  std::wstring type = ArgText(L, 1);
  ResourceKey key = ArgResourceKey(L, 2);
  LoadedResource resource;
  if (!resource.Load(type.c_str(), key)) {
    DebugTrace(kLoadResourceFailedTrace, L"Lua_ExtractResource");
    lua_pushboolean(L, 0);
    return 1;
  }
  UniqueHandle file(CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) {
    DebugTrace(L"Fun:%s ,CreateFileW %s failed!\r\n", L"Lua_ExtractResource", destination.c_str());
    lua_pushboolean(L, 0);
    return 1;
  }
  const BYTE* data = static_cast<const BYTE*>(resource.Data());
  const DWORD size = resource.Size();
  bool ok = data != nullptr || size == 0;
  DWORD start = 0;
  if (ok && type == kPayloadType && size >= 2) {
    // The payload is written as an archive in order; the image keeps its bytes.
    const BYTE head[2] = {data[1], data[0]};
    DWORD written = 0;
    ok = WriteFile(file.Get(), head, 2, &written, nullptr) && written == 2;
    start = 2;
  }
  if (ok && size > start) {
    DWORD written = 0;
    ok = WriteFile(file.Get(), data + start, size - start, &written, nullptr) && written == size - start;
  }
  if (!ok) DebugTrace(L"Fun:%s ,WriteFile %s failed!\r\n", L"Lua_ExtractResource", destination.c_str());
  lua_pushboolean(L, ok ? 1 : 0);
  return 1;
}

}  // namespace

const luaL_Reg kPayloadOps[] = {
    {"Lua_UnCompress7z", &Lua_UnCompress7z},
    {"Lua_ExtractResource", &Lua_ExtractResource},
    {nullptr, nullptr},
};

}  // namespace ketra
