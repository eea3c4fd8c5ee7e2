#pragma once
// One owner for every kind of Win32 resource: a traits class names the handle
// type, its empty value, what counts as valid and how it is given back.
// Closing never changes the thread's last error, so a caller that reads
// GetLastError() after the owner has gone still sees the failing call's code.
// Header only: the companions use it without linking the host's libraries.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

namespace ketra {

template <typename Traits>
class GenericUniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  GenericUniqueHandle() = default;
  explicit GenericUniqueHandle(Handle h) { Reset(h); }
  GenericUniqueHandle(GenericUniqueHandle&& o) noexcept : h_(o.Release()) {}
  GenericUniqueHandle& operator=(GenericUniqueHandle&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  GenericUniqueHandle(const GenericUniqueHandle&) = delete;
  GenericUniqueHandle& operator=(const GenericUniqueHandle&) = delete;
  ~GenericUniqueHandle() { Reset(); }

  Handle Get() const { return h_; }
  bool Valid() const { return Traits::IsValid(h_); }
  explicit operator bool() const { return Valid(); }

  // Hands the handle on; the owner is empty afterwards.
  Handle Release() {
    Handle h = h_;
    h_ = Traits::Empty();
    return h;
  }

  // Closes what is held and takes h; an invalid h leaves the owner empty.
  void Reset(Handle h = Traits::Empty()) {
    if (h == h_) return;
    Handle old = h_;
    h_ = Traits::IsValid(h) ? h : Traits::Empty();
    if (Traits::IsValid(old)) {
      DWORD error = GetLastError();
      Traits::Close(old);
      SetLastError(error);
    }
  }

  // For a call that returns the handle through a pointer: what was held is
  // closed first.
  Handle* Put() {
    Reset();
    return &h_;
  }

 private:
  Handle h_ = Traits::Empty();
};

// Kernel objects: files, processes, threads, events, tokens, mutexes, mappings.
// CreateFile's INVALID_HANDLE_VALUE and the null of the others are both empty.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { FindClose(h); }
};

namespace scoped_handle_internal {
inline void CloseKey(HKEY h) { RegCloseKey(h); }
inline void CloseService(SC_HANDLE h) { CloseServiceHandle(h); }
inline void UnloadLibrary(HMODULE h) { FreeLibrary(h); }
template <typename T>
void DeleteGdiObject(T h) { DeleteObject(h); }
inline void DeleteMemoryDc(HDC h) { DeleteDC(h); }
inline void ReleaseScreenDc(HDC h) { ReleaseDC(nullptr, h); }
template <typename T>
void FreeLocal(T h) { LocalFree(reinterpret_cast<HLOCAL>(h)); }
}  // namespace scoped_handle_internal

// The kinds whose only empty value is null, each with its way to give back.
template <typename T, void (*CloseFn)(T)>
struct NullHandleTraits {
  using Handle = T;
  static Handle Empty() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { CloseFn(h); }
};

using RegKeyTraits = NullHandleTraits<HKEY, scoped_handle_internal::CloseKey>;
using ServiceHandleTraits = NullHandleTraits<SC_HANDLE, scoped_handle_internal::CloseService>;
// A library loaded by this code (LoadLibrary), not one merely looked up.
using ModuleTraits = NullHandleTraits<HMODULE, scoped_handle_internal::UnloadLibrary>;
// Fonts, bitmaps, brushes, pens: anything DeleteObject gives back. Must not
// be selected into a device context when the owner lets it go.
template <typename T>
using GdiObjectTraits = NullHandleTraits<T, scoped_handle_internal::DeleteGdiObject<T>>;
// A device context made with CreateCompatibleDC or CreateDC.
using MemoryDcTraits = NullHandleTraits<HDC, scoped_handle_internal::DeleteMemoryDc>;
// The screen's device context, from GetDC(nullptr).
using ScreenDcTraits = NullHandleTraits<HDC, scoped_handle_internal::ReleaseScreenDc>;
// Memory the system allocated with LocalAlloc for the caller: security
// descriptors from their SDDL text, CommandLineToArgvW's array.
template <typename T>
using LocalMemoryTraits = NullHandleTraits<T, scoped_handle_internal::FreeLocal<T>>;

using UniqueHandle = GenericUniqueHandle<KernelHandleTraits>;
using UniqueFindHandle = GenericUniqueHandle<FindHandleTraits>;
using UniqueRegKey = GenericUniqueHandle<RegKeyTraits>;
using UniqueServiceHandle = GenericUniqueHandle<ServiceHandleTraits>;
using UniqueModule = GenericUniqueHandle<ModuleTraits>;
template <typename T>
using UniqueGdiObject = GenericUniqueHandle<GdiObjectTraits<T>>;
using UniqueMemoryDc = GenericUniqueHandle<MemoryDcTraits>;
using UniqueScreenDc = GenericUniqueHandle<ScreenDcTraits>;
template <typename T>
using UniqueLocalMemory = GenericUniqueHandle<LocalMemoryTraits<T>>;
using UniqueSecurityDescriptor = UniqueLocalMemory<PSECURITY_DESCRIPTOR>;

// COM (or OLE) on the calling thread for the owner's lifetime. Uninitialises
// only what its own call set up: S_OK and S_FALSE (the thread had the same
// apartment already) both count one more use; a failure such as
// RPC_E_CHANGED_MODE counts none.
template <HRESULT (*Init)(), void (*Uninit)()>
class GenericScopedInitialization {
 public:
  GenericScopedInitialization() : result_(Init()) {}
  GenericScopedInitialization(const GenericScopedInitialization&) = delete;
  GenericScopedInitialization& operator=(const GenericScopedInitialization&) = delete;
  ~GenericScopedInitialization() {
    if (!Succeeded()) return;
    DWORD error = GetLastError();
    Uninit();
    SetLastError(error);
  }
  bool Succeeded() const { return SUCCEEDED(result_); }
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

namespace scoped_handle_internal {
inline HRESULT ComApartment() { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
inline void ComApartmentEnd() { CoUninitialize(); }
inline HRESULT Ole() { return OleInitialize(nullptr); }
inline void OleEnd() { OleUninitialize(); }
}  // namespace scoped_handle_internal

// A single-threaded apartment, as CoInitialize(nullptr) makes.
using ScopedComInitialization =
    GenericScopedInitialization<&scoped_handle_internal::ComApartment, &scoped_handle_internal::ComApartmentEnd>;
using ScopedOleInitialization =
    GenericScopedInitialization<&scoped_handle_internal::Ole, &scoped_handle_internal::OleEnd>;

}  // namespace ketra
