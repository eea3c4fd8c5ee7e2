// The resource owners: each handle is given back exactly once, moves hand it
// on, Release gives it away, and closing leaves the thread's last error alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/scoped_handle.h"

namespace {

// Records every close and, like a failing close would, overwrites the last error.
struct RecordingTraits {
  using Handle = int;
  static std::vector<int>& closed() {
    static std::vector<int> list;
    return list;
  }
  static Handle Empty() { return 0; }
  static bool IsValid(Handle h) { return h > 0; }
  static void Close(Handle h) {
    closed().push_back(h);
    SetLastError(ERROR_INVALID_HANDLE);
  }
};
using Recorded = ketra::GenericUniqueHandle<RecordingTraits>;

class ScopedHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordingTraits::closed().clear(); }
  std::vector<int>& closed() { return RecordingTraits::closed(); }
};

TEST_F(ScopedHandleTest, ClosesEachHandleOnceAndKeepsTheLastError) {
  {
    Recorded a(7);
    Recorded empty;
    Recorded invalid(-1);  // not valid: never closed
    EXPECT_TRUE(a.Valid());
    EXPECT_FALSE(empty.Valid());
    EXPECT_FALSE(invalid.Valid());
    a.Reset(7);  // the same handle again is no new ownership
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(closed(), std::vector<int>({7}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Recorded b(8);
  SetLastError(ERROR_ACCESS_DENIED);
  b.Reset(9);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(b.Get(), 9);
  *b.Put() = 10;  // an out-parameter: 9 is closed before the call fills it
  EXPECT_EQ(closed(), std::vector<int>({7, 8, 9}));
  EXPECT_EQ(b.Get(), 10);
}

TEST_F(ScopedHandleTest, MovesHandTheHandleOnAndReleaseGivesItAway) {
  {
    Recorded a(1);
    Recorded b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), 1);
    Recorded c(2);
    c = std::move(b);  // 2 goes, 1 moves on
    EXPECT_EQ(closed(), std::vector<int>({2}));
    EXPECT_EQ(c.Get(), 1);
    Recorded d(3);
    EXPECT_EQ(d.Release(), 3);
    EXPECT_FALSE(d.Valid());
  }
  EXPECT_EQ(closed(), std::vector<int>({2, 1}));  // 3 was given away
}

TEST(ScopedKernelHandleTest, ClosesARealHandleAndTreatsBothEmptyValuesAlike) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    ketra::UniqueHandle event(raw);
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(event.Get(), &flags));
    SetLastError(ERROR_PATH_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags));

  ketra::UniqueHandle file(CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(file);
  EXPECT_EQ(file.Get(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ketra::UniqueRegKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Put()), ERROR_SUCCESS);
  EXPECT_TRUE(key);
}

// What the apartment of a fresh thread says to a multithreaded request after
// the given initialisations have come and gone.
HRESULT ApartmentAfter(int owners, bool start_multithreaded, HRESULT* first) {
  HRESULT after = E_FAIL;
  std::thread t([&] {
    if (start_multithreaded) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      std::vector<std::unique_ptr<ketra::ScopedComInitialization>> held;
      for (int i = 0; i < owners; ++i) held.push_back(std::make_unique<ketra::ScopedComInitialization>());
      *first = held.empty() ? S_OK : held.front()->Result();
    }
    after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(after)) CoUninitialize();
    if (start_multithreaded) CoUninitialize();
  });
  t.join();
  return after;
}

TEST(ScopedComInitializationTest, UninitialisesOnlyWhatItsOwnCallSetUp) {
  HRESULT first = E_FAIL;
  // S_OK then S_FALSE: both counted, both given back, the thread is free again.
  EXPECT_EQ(ApartmentAfter(2, false, &first), S_OK);
  EXPECT_EQ(first, S_OK);
  // A thread in the other apartment refuses (RPC_E_CHANGED_MODE): nothing to
  // give back, and the thread's own initialisation stays.
  EXPECT_EQ(ApartmentAfter(1, true, &first), S_FALSE);
  EXPECT_EQ(first, RPC_E_CHANGED_MODE);
}

}  // namespace
