// Registry, shortcut and COM registration operations, run by scripts against
// the real registry, shell and regsvr32 of a fresh prefix.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "op_test_util.h"
#include "test_util.h"

using ketra_test::Eval;
using ketra_test::Q;
using ketra_test::R;

namespace {

// Root of the test data under HKEY_CURRENT_USER. The Lua calls below spell the same path out as
// literal text, so a change here has to be made in those strings too.
const wchar_t kBase[] = L"Software\\KetraOpsTest";

// Creates the key along with any missing parents, then stores the raw bytes under the given type.
// size counts bytes and has to include the terminator for text. A failing ASSERT leaves this
// helper but not the calling test, which runs on and shows the problem in its own checks.
void SetValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(k);
}

// Stores the text with its terminator: "old" becomes (3 + 1) * 2 = 8 bytes. The type is passed in
// so that REG_EXPAND_SZ can be planted with its percent signs unexpanded.
void SetText(const std::wstring& key, const wchar_t* name, DWORD type, const std::wstring& text) {
  SetValue(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

struct Stored {
  // Tells a missing value from one that exists with no data; in both cases bytes is empty.
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
  // Rebuilding the string from c_str() cuts it at the first NUL, so the stored terminator doesn't
  // count in comparisons. Anything after that NUL is hidden here, and a test that cares has to
  // look at bytes.size().
  std::wstring Text() const {
    std::wstring t(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return std::wstring(t.c_str());
  }
};

// Asks for the size first and fetches the data with a second call. RRF_NOEXPAND makes
// REG_EXPAND_SZ come back as stored; without it the environment variables would already be
// replaced. If either call fails, present stays false.
Stored ReadValue(const std::wstring& key, const wchar_t* name) {
  Stored s;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &s.type, nullptr, &size) !=
      ERROR_SUCCESS)
    return s;
  s.bytes.resize(size);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &s.type,
                   size ? s.bytes.data() : nullptr, &size) == ERROR_SUCCESS) {
    // The second call reports how many bytes it really delivered, which can be fewer than the size
    // asked for beforehand, so the buffer is trimmed to that count.
    s.bytes.resize(size);
    s.present = true;
  }
  return s;
}

// Any failure to open counts as absent, a denied access as much as a missing key.
bool KeyExists(const std::wstring& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// ---------------------------------------------------------------- Lua_RegQuery

struct QueryCase {
  const char* call;
  // Results in the form Eval gives them: text carries quotes and numbers do not, so 7 and "7" are
  // different outcomes.
  std::vector<std::string> expected;
};

class RegQueryTest : public ::testing::TestWithParam<QueryCase> {
 protected:
  // Runs once for the suite. The cases merely read these values, so they can share one key.
  static void SetUpTestSuite() {
    std::wstring key = std::wstring(kBase) + L"\\Query";
    // The largest DWORD has to come back as 4294967295; a signed conversion on the way would turn
    // it into -1.
    DWORD all_ones = 0xFFFFFFFF;
    SetValue(key, L"dword", REG_DWORD, &all_ones, sizeof(all_ones));
    DWORD seven = 7;
    SetValue(key, L"seven", REG_DWORD, &seven, sizeof(seven));
    SetText(key, L"expand", REG_EXPAND_SZ, L"%TEMP%\\sub");
    SetText(key, L"text", REG_SZ, L"露莫 text");
    // An empty name addresses the key's default value, which is read both with '' and with the
    // name left out.
    SetText(key, L"", REG_SZ, L"unnamed");
    // sizeof covers the whole array, 6 characters or 12 bytes, so the text after the embedded NUL
    // really is in the registry. The query is expected to stop at "ab".
    const wchar_t cut[] = L"ab\0cd";
    SetValue(key, L"cut", REG_SZ, cut, sizeof(cut));
    const BYTE bin[] = {1, 2, 3};
    SetValue(key, L"binary", REG_BINARY, bin, sizeof(bin));
    // The literal's own terminator supplies the second closing NUL of the list: a, NUL, b, NUL,
    // NUL.
    const wchar_t multi[] = L"a\0b\0";
    SetValue(key, L"multi", REG_MULTI_SZ, multi, sizeof(multi));
    ULONGLONG q = 5;
    SetValue(key, L"qword", REG_QWORD, &q, sizeof(q));
    SetValue(key, L"none", REG_NONE, nullptr, 0);
  }
};

TEST_P(RegQueryTest, ReturnsTextAndNumbersOnly) {
  EXPECT_EQ(Eval(std::string("return ") + GetParam().call), GetParam().expected);
}

// Backslashes are escaped twice: four in the C++ source are two in the Lua source and one in the
// key path. The expectations fix that REG_EXPAND_SZ is returned unexpanded, that types other than
// text and DWORD give nil, and that a root name counts only as exactly 'HKCU', not in lower case
// or in its long form.
INSTANTIATE_TEST_SUITE_P(
    Types, RegQueryTest,
    ::testing::Values(
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'dword')", R({"4294967295"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'seven')", R({"7"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'expand')", R({"\"%TEMP%\\sub\""})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'text')", R({"\"露莫 text\""})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', '')", R({"\"unnamed\""})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query')", R({"\"unnamed\""})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'cut')", R({"\"ab\""})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'binary')", R({"nil"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'multi')", R({"nil"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'qword')", R({"nil"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'none')", R({"nil"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\Query', 'missing')", R({"nil"})},
        QueryCase{"Lua_RegQuery('HKCU', 'Software\\\\KetraOpsTest\\\\NoKey', 'dword')", R({"nil"})},
        QueryCase{"Lua_RegQuery('hkcu', 'Software\\\\KetraOpsTest\\\\Query', 'dword')", R({"nil"})},
        QueryCase{"Lua_RegQuery('HKEY_CURRENT_USER', 'Software\\\\KetraOpsTest\\\\Query', 'dword')", R({"nil"})},
        QueryCase{"Lua_RegQuery()", R({"nil"})}));

// ------------------------------------------------------------------ Lua_RegAdd

struct AddCase {
  // Also the name of the registry value. The cases write into the same key, so a repeated name
  // would let one case read what another left behind.
  const char* name;
  const char* type_and_data;  // Lua arguments 4 and 5
  // False for type names the operation does not accept. The remaining fields are then not looked
  // at.
  bool written;
  DWORD type;
  std::vector<BYTE> bytes;  // for text values: the UTF-16 text without terminator, compared as text
  // Chooses the comparison: when set, the value is checked as text and bytes is ignored; when
  // null, bytes is compared exactly.
  const wchar_t* text;
};

// Takes int so that cases can list plain numbers without casts. DWORDs are written lowest byte
// first: 258 is 0x0102 and so B({2, 1, 0, 0}).
std::vector<BYTE> B(std::initializer_list<int> v) {
  std::vector<BYTE> out;
  for (int b : v) out.push_back(static_cast<BYTE>(b));
  return out;
}

class RegAddTest : public ::testing::TestWithParam<AddCase> {
 protected:
  // The script runs in this process, so a variable set here is visible to the operation when it
  // expands %KETRA_T%.
  static void SetUpTestSuite() { SetEnvironmentVariableW(L"KETRA_T", L"C:\\Expanded Here"); }
};

// The final true in the call is the overwrite flag, so a value left from an earlier run cannot
// hide what this one writes. The call has to return true even for a refused type name, which is
// why the outcome is judged by reading the registry.
TEST_P(RegAddTest, WritesByTypeName) {
  const AddCase& c = GetParam();
  std::string call = std::string("return Lua_RegAdd('HKCU', '") + "Software\\\\KetraOpsTest\\\\Add', '" + c.name +
                     "', " + c.type_and_data + ", true)";
  ASSERT_EQ(Eval(call), R({"true"}));
  Stored s = ReadValue(std::wstring(kBase) + L"\\Add", ketra::Utf8ToWide(c.name).c_str());
  ASSERT_EQ(s.present, c.written);
  if (!c.written) return;
  EXPECT_EQ(s.type, c.type);
  if (c.text) {
    EXPECT_EQ(s.Text(), c.text);
    // Text() stops at the first NUL and would miss surplus bytes behind it, so the length is
    // checked separately. For "12" it has to be (2 + 1) * 2 = 6.
    EXPECT_EQ(s.bytes.size(), (wcslen(c.text) + 1) * sizeof(wchar_t));  // with its terminator
  } else {
    EXPECT_EQ(s.bytes, c.bytes);
  }
}

// REG_SZ data is expanded before it is stored, while REG_EXPAND_SZ data keeps its percent signs
// and ends up with the type REG_SZ. Fractions are rounded with ties going to the even number, so
// 1.5 and 2.5 both give 2. In binary text an odd last digit forms a byte alone ('abc' is AB 0C),
// and an unreadable pair repeats the byte before it ('01zz03' is 1, 1, 3) or gives 0 when it comes
// first.
INSTANTIATE_TEST_SUITE_P(
    Types, RegAddTest,
    ::testing::Values(
        AddCase{"sz", "'REG_SZ', '%KETRA_T%\\\\App'", true, REG_SZ, {}, L"C:\\Expanded Here\\App"},
        AddCase{"expand", "'REG_EXPAND_SZ', '%KETRA_T%\\\\App'", true, REG_SZ, {}, L"%KETRA_T%\\App"},
        AddCase{"sz_number", "'REG_SZ', 12", true, REG_SZ, {}, L"12"},
        AddCase{"sz_nil", "'REG_SZ', nil", true, REG_SZ, {}, L""},
        AddCase{"dword_half", "'REG_DWORD', 1.5", true, REG_DWORD, B({2, 0, 0, 0}), nullptr},
        AddCase{"dword_tie", "'REG_DWORD', 2.5", true, REG_DWORD, B({2, 0, 0, 0}), nullptr},
        AddCase{"dword_text", "'REG_DWORD', 'abc'", true, REG_DWORD, B({0, 0, 0, 0}), nullptr},
        AddCase{"dword_numeric_text", "'REG_DWORD', '258'", true, REG_DWORD, B({2, 1, 0, 0}), nullptr},
        AddCase{"dword_max", "'REG_DWORD', 4294967295", true, REG_DWORD, B({255, 255, 255, 255}), nullptr},
        AddCase{"bin", "'REG_BINARY', '0102ff'", true, REG_BINARY, B({1, 2, 255}), nullptr},
        AddCase{"bin_odd", "'REG_BINARY', 'abc'", true, REG_BINARY, B({0xAB, 0x0C}), nullptr},
        AddCase{"bin_bad_pair", "'REG_BINARY', '01zz03'", true, REG_BINARY, B({1, 1, 3}), nullptr},
        AddCase{"bin_bad_first", "'REG_BINARY', 'zz05'", true, REG_BINARY, B({0, 5}), nullptr},
        AddCase{"bin_empty", "'REG_BINARY', ''", true, REG_BINARY, B({}), nullptr},
        AddCase{"lower_sz", "'reg_sz', 'x'", false, 0, {}, nullptr},
        AddCase{"lower_dword", "'reg_dword', 1", false, 0, {}, nullptr},
        AddCase{"multi", "'REG_MULTI_SZ', 'x'", false, 0, {}, nullptr}));

TEST(RegAddOverwriteTest, KeepsAnExistingValueUnlessOverwriteIsTrue) {
  std::wstring key = std::wstring(kBase) + L"\\Overwrite";
  SetText(key, L"v", REG_SZ, L"old");
  const std::string head = "return Lua_RegAdd('HKCU', 'Software\\\\KetraOpsTest\\\\Overwrite', ";
  // Returns true although nothing is written, so only the read after both calls can show that the
  // old text survived. Leaving the flag out, as in the next call, has to act like false.
  EXPECT_EQ(Eval(head + "'v', 'REG_SZ', 'new', false)"), R({"true"}));
  EXPECT_EQ(Eval(head + "'v', 'REG_SZ', 'new')"), R({"true"}));
  EXPECT_EQ(ReadValue(key, L"v").Text(), L"old");
  EXPECT_EQ(Eval(head + "'v', 'REG_SZ', 'new', true)"), R({"true"}));
  EXPECT_EQ(ReadValue(key, L"v").Text(), L"new");
  // A value that is not there yet is written without the flag.
  EXPECT_EQ(Eval(head + "'fresh', 'REG_DWORD', 9, false)"), R({"true"}));
  EXPECT_EQ(ReadValue(key, L"fresh").bytes, B({9, 0, 0, 0}));
}

TEST(RegAddOverwriteTest, CreatesMissingKeysAndIgnoresUnknownRoots) {
  EXPECT_EQ(Eval("return Lua_RegAdd('HKCU', 'Software\\\\KetraOpsTest\\\\New\\\\Deep', 'v', 'REG_SZ', 'x', true)"),
            R({"true"}));
  EXPECT_EQ(ReadValue(std::wstring(kBase) + L"\\New\\Deep", L"v").Text(), L"x");
  EXPECT_EQ(Eval("return Lua_RegAdd('hkcu', 'Software\\\\KetraOpsTest\\\\Lower', 'v', 'REG_SZ', 'x', true)"),
            R({"true"}));
  // Had 'hkcu' been accepted as the current user's root, the key would now exist here; the
  // returned true would not reveal it.
  EXPECT_FALSE(KeyExists(std::wstring(kBase) + L"\\Lower"));
}

TEST(RegAddOverwriteTest, AKeyThatCannotBeMadeStillGivesTrueWithoutATrace) {
  // Below a volatile key only volatile keys may be made; the operation asks
  // for a lasting one.
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\Volatile").c_str(), 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &raw, nullptr),
            ERROR_SUCCESS);
  // Closing the handle does not remove a volatile key. It lasts until its hive is unloaded, so it
  // is still there when the script runs.
  RegCloseKey(raw);
  ketra_test::TraceCapture traces;
  EXPECT_EQ(Eval("return Lua_RegAdd('HKCU', 'Software\\\\KetraOpsTest\\\\Volatile\\\\Lasting', 'v', 'REG_SZ', 'x', "
                 "true)"),
            R({"true"}));
  EXPECT_FALSE(KeyExists(std::wstring(kBase) + L"\\Volatile\\Lasting"));
  // A failed write is neither reported nor traced.
  EXPECT_FALSE(traces.HasPrefix("xm RegCreateKeyExW"));
  EXPECT_FALSE(traces.HasPrefix("xm RegSetValueExW"));
}

// ------------------------------------------------------------------ Lua_RegDel

TEST(RegDelTest, TwoArgumentsRemoveTheKeyWithEverythingBelowIt) {
  std::wstring key = std::wstring(kBase) + L"\\Tree";
  // Builds branches several levels deep, since RegDeleteKeyW by itself refuses a key that has
  // subkeys. Passing this test takes a recursive delete.
  SetText(key, L"top", REG_SZ, L"1");
  SetText(key + L"\\A\\A1", L"v", REG_SZ, L"2");
  SetText(key + L"\\A\\A2\\Deeper", L"", REG_SZ, L"3");
  SetText(key + L"\\B", L"v", REG_SZ, L"4");
  // The name begins with the deleted key's name, so a delete that matched by prefix would take
  // this key as well.
  SetText(std::wstring(kBase) + L"\\TreeSibling", L"v", REG_SZ, L"5");
  EXPECT_EQ(Eval("return Lua_RegDel('HKCU', 'Software\\\\KetraOpsTest\\\\Tree')"), R({"true"}));
  EXPECT_FALSE(KeyExists(key));
  EXPECT_TRUE(KeyExists(std::wstring(kBase) + L"\\TreeSibling"));
}

TEST(RegDelTest, ThreeArgumentsRemoveOneValueAndKeepTheKey) {
  // Declared ahead of the calls whose traces are checked, and kept through the test so that the
  // later checks can also show which lines did not appear.
  ketra_test::TraceCapture traces;
  std::wstring key = std::wstring(kBase) + L"\\Values";
  SetText(key, L"gone", REG_SZ, L"1");
  SetText(key, L"kept", REG_SZ, L"2");
  EXPECT_EQ(Eval("return Lua_RegDel('HKCU', 'Software\\\\KetraOpsTest\\\\Values', 'gone')"), R({"true"}));
  EXPECT_FALSE(ReadValue(key, L"gone").present);
  EXPECT_EQ(ReadValue(key, L"kept").Text(), L"2");
  EXPECT_TRUE(traces.Has("xm Delete Value HKCU, Software\\KetraOpsTest\\Values, gone"));
  // A value that is not there is traced all the same; a missing key is not.
  EXPECT_EQ(Eval("return Lua_RegDel('HKCU', 'Software\\\\KetraOpsTest\\\\Values', 'never')"), R({"true"}));
  EXPECT_TRUE(traces.Has("xm Delete Value HKCU, Software\\KetraOpsTest\\Values, never"));
  EXPECT_FALSE(traces.HasPrefix("xm RegDeleteValueW"));
  EXPECT_EQ(Eval("return Lua_RegDel('HKCU', 'Software\\\\KetraOpsTest\\\\NoSuchKey', 'v')"), R({"true"}));
  EXPECT_FALSE(traces.HasPrefix("xm Delete Value HKCU, Software\\KetraOpsTest\\NoSuchKey"));
}

TEST(RegDelTest, FailuresAreTracedAndStillReturnTrue) {
  ketra_test::TraceCapture traces;
  EXPECT_EQ(Eval("return Lua_RegDel('HKCU', 'Software\\\\KetraOpsTest\\\\Missing')"), R({"true"}));
  // Code 2 is ERROR_FILE_NOT_FOUND. The caller still gets true, so the trace is the one sign that
  // nothing was deleted.
  EXPECT_TRUE(traces.Has("xm DeleteSubKey Software\\KetraOpsTest\\Missing failed, errcode: 2"));
  // The path names the whole test tree on purpose: if the lower case root were accepted, the tree
  // would vanish and the KeyExists check below would fail.
  EXPECT_EQ(Eval("return Lua_RegDel('hkcu', 'Software\\\\KetraOpsTest')"), R({"true"}));
  EXPECT_TRUE(traces.HasPrefix("xm OpenKey hkcu failed, errcode: "));
  EXPECT_TRUE(KeyExists(kBase));
}

// Take care when changing the operation behind this test: it works on the real hive, and a delete
// that accepted an empty path would reach far beyond the test key.
TEST(RegDelTest, AnEmptyKeyPathNeverEmptiesTheRoot) {
  ketra_test::TraceCapture traces;
  SetText(std::wstring(kBase) + L"\\Survivor", L"v", REG_SZ, L"1");
  // The last path is a single backslash once C++ and Lua have both undone their escapes. It names
  // no key either and has to be refused like '' and nil.
  for (const char* path : {"''", "nil", "'\\\\'"}) {
    EXPECT_EQ(Eval(std::string("return Lua_RegDel('HKCU', ") + path + ")"), R({"true"})) << path;
    EXPECT_TRUE(KeyExists(std::wstring(kBase) + L"\\Survivor")) << path;
  }
  // Code 87 is ERROR_INVALID_PARAMETER. The two spaces in a row are where the empty path is
  // printed.
  EXPECT_TRUE(traces.Has("xm DeleteSubKey  failed, errcode: 87"));
}

// ------------------------------------------------- a missing key is no root

// Values planted in the hive roots themselves: no operation given a missing
// or empty key may read, change or delete them, or add any beside them.
const wchar_t kRootProbe[] = L"KetraRootProbe";
// A name that must not exist in either root. kRootProbe shows changes to a value already there,
// while this one shows additions.
const wchar_t kRootWrite[] = L"KetraRootWrite";

std::wstring RootText(HKEY root, const wchar_t* name) {
  wchar_t text[64] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(root, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return L"<none>";
  return text;
}

struct RootCase {
  // Used as a printf format with exactly two %s, the root and then the path. The path's %s has no
  // quotes around it because the path texts bring their own, and nil must stay bare.
  const char* operation;  // the call, with %s for the key path
  const char* result;     // what it gives
  // Compared as a prefix, so the root or error code that follows need not be listed.
  const char* trace;      // the refusal traced
};

class MissingKeyTest : public ::testing::TestWithParam<RootCase> {
 protected:
  // Plants the probe afresh for each case, so damage done by one case cannot fail the next.
  // Writing to HKEY_LOCAL_MACHINE needs sufficient rights; without them the ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      const std::wstring planted = L"planted";
      ASSERT_EQ(RegSetValueExW(root, kRootProbe, 0, REG_SZ, reinterpret_cast<const BYTE*>(planted.c_str()),
                               static_cast<DWORD>((planted.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
      // Clears a leftover from an interrupted run. The value is normally absent, so the result is
      // not checked.
      RegDeleteValueW(root, kRootWrite);
    }
  }
  // Runs even when a check in the test body has failed, so the planted values do not stay behind
  // in the hive roots.
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteValueW(root, kRootProbe);
      RegDeleteValueW(root, kRootWrite);
    }
  }
};

TEST_P(MissingKeyTest, NeverReachesTheHivesRoot) {
  const RootCase& c = GetParam();
  for (const char* root : {"HKCU", "HKLM"}) {
    for (const char* path : {"nil", "''", "'\\\\'"}) {
      // A fresh capture for each call; with a shared one, the refusal traced for an earlier path
      // would satisfy the check for a later one.
      ketra_test::TraceCapture traces;
      char call[256] = {};
      std::snprintf(call, sizeof call, c.operation, root, path);
      const std::string where = std::string(call);
      EXPECT_EQ(Eval(std::string("return ") + call), R({c.result})) << where;
      EXPECT_TRUE(traces.HasPrefix(c.trace)) << where;
      // Both hives are checked whichever root was named, which also catches a call that lands in
      // the wrong hive.
      for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        EXPECT_EQ(RootText(hive, kRootProbe), L"planted") << where;
        EXPECT_EQ(RootText(hive, kRootWrite), L"<none>") << where;
      }
    }
  }
}

// The refusals differ in what they return: nil for a query, false for an add and true for a
// delete. The second add aims at the probe itself with another type, so a write that slipped
// through would show up as a lost text.
INSTANTIATE_TEST_SUITE_P(
    Operations, MissingKeyTest,
    ::testing::Values(
        RootCase{"Lua_RegQuery('%s', %s, 'KetraRootProbe')", "nil",
                 "xm Fun:Lua_RegQuery, Description: no key path under "},
        RootCase{"Lua_RegAdd('%s', %s, 'KetraRootWrite', 'REG_SZ', 'x', true)", "false",
                 "xm Fun:Lua_RegAdd, Description: no key path under "},
        RootCase{"Lua_RegAdd('%s', %s, 'KetraRootProbe', 'REG_DWORD', 1, true)", "false",
                 "xm Fun:Lua_RegAdd, Description: no key path under "},
        RootCase{"Lua_RegDel('%s', %s, 'KetraRootProbe')", "true",
                 "xm Fun:Lua_RegDel, Description: no key path under "},
        RootCase{"Lua_RegDel('%s', %s)", "true", "xm DeleteSubKey "}));

// ---------------------------------------------------------- Lua_CreateShortcut

struct LinkFields {
  std::wstring path, arguments, description, work_dir;
};

// Loads the shortcut through the shell's own COM objects. Fields that cannot be read stay empty,
// so a file that is missing or no shortcut shows up as a wrong path in the caller's comparison.
LinkFields ReadLink(const std::wstring& file) {
  LinkFields f;
  CoInitialize(nullptr);
  {
    // The inner block releases both COM pointers before CoUninitialize; releasing them afterwards
    // would call into a library that may already be unloaded.
    ketra::ComPtr<IShellLinkW> link;
    ketra::ComPtr<IPersistFile> persist;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, persist.PutVoid())) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      wchar_t buffer[MAX_PATH * 2] = {};
      // GetPath answers S_FALSE when there is no path, and SUCCEEDED would let that through, hence
      // the comparison with S_OK. SLGP_RAWPATH returns the path without expanding variables, so a
      // %NAME% left in the shortcut would be seen.
      if (link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH) == S_OK) f.path = buffer;
      // Emptied before each getter, so that one which writes nothing cannot pass off the previous
      // field's text as its own.
      buffer[0] = 0;
      if (SUCCEEDED(link->GetArguments(buffer, MAX_PATH * 2))) f.arguments = buffer;
      buffer[0] = 0;
      if (SUCCEEDED(link->GetDescription(buffer, MAX_PATH * 2))) f.description = buffer;
      buffer[0] = 0;
      if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH * 2))) f.work_dir = buffer;
    }
  }
  CoUninitialize();
  return f;
}

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ketra_test::MakeTempFolder(L"lnk");
    target_ = dir_ + L"\\App Folder\\app.exe";
    CreateDirectoryW((dir_ + L"\\App Folder").c_str(), nullptr);
    // Two bytes are enough, as the target is linked to but not started. The folder has to be
    // created beforehand, and its space puts a path with blanks through the operation.
    ketra_test::WriteFile(target_, "MZ");
    SetEnvironmentVariableW(L"KETRA_LNK", dir_.c_str());
  }
  std::wstring dir_, target_;
};

struct ShortcutCase {
  // Starts with its own comma, so an empty text gives a call with just two arguments.
  const char* extra;  // Lua arguments after target and file
  const wchar_t* arguments;
  const wchar_t* description;
};

// Adds the parameter to the plain fixture through WithParamInterface, which leaves ShortcutTest
// usable by the TEST_F cases as well.
class ShortcutArgumentsTest : public ShortcutTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(ShortcutArgumentsTest, SetsArgumentsAndDescriptionOnlyFromFourArguments) {
  const ShortcutCase& c = GetParam();
  std::wstring file = dir_ + L"\\App.lnk";
  EXPECT_EQ(Eval("return Lua_CreateShortcut(" + Q(target_) + ", " + Q(file) + c.extra + ")"), R({"true"}));
  LinkFields f = ReadLink(file);
  EXPECT_EQ(f.path, target_);
  // The script passes no working directory; the operation has to take it from the target's folder.
  EXPECT_EQ(f.work_dir, dir_ + L"\\App Folder");
  EXPECT_EQ(f.arguments, c.arguments);
  EXPECT_EQ(f.description, c.description);
}

// What counts is the number of arguments, not whether they are nil. With '-from desktop' alone
// there are three and the text is dropped, while '-a', nil makes four and "-a" is stored.
INSTANTIATE_TEST_SUITE_P(Arguments, ShortcutArgumentsTest,
                         ::testing::Values(ShortcutCase{", '-from desktop', '露莫日历'", L"-from desktop", L"露莫日历"},
                                           ShortcutCase{", '-from desktop'", L"", L""},
                                           ShortcutCase{", nil, 'only description'", L"", L"only description"},
                                           ShortcutCase{", '-a', nil", L"-a", L""},
                                           ShortcutCase{"", L"", L""}));

TEST_F(ShortcutTest, ExpandsTargetAndFileAndCreatesMissingFolders) {
  ketra_test::TraceCapture traces;
  std::wstring file = dir_ + L"\\Menu\\Sub\\App.lnk";
  EXPECT_EQ(Eval("return Lua_CreateShortcut('%KETRA_LNK%\\\\App Folder\\\\app.exe', '%KETRA_LNK%\\\\Menu\\\\Sub\\\\App.lnk', "
                 "'-x', 'd')"),
            R({"true"}));
  // ReadLink returns the raw path, so this equality shows that the variable was replaced before
  // saving and not merely on reading.
  EXPECT_EQ(ReadLink(file).path, target_);
  EXPECT_TRUE(traces.Has("xm Save Shortcut " + ketra::WideToUtf8(file) + " \r\n"));
}

TEST_F(ShortcutTest, UrlTargetIsSavedAsInternetShortcutWhateverTheName) {
  std::wstring file = dir_ + L"\\Web\\Site.lnk";
  // KETRA_LNK is set in the fixture, so its name surviving in the saved URL proves that URL
  // targets are not expanded. The file keeps its .lnk name but holds text, which is why it is read
  // directly and not through ReadLink.
  EXPECT_EQ(Eval("return Lua_CreateShortcut('http://example.com/%KETRA_LNK%', " + Q(file) + ", '-a', 'd')"),
            R({"true"}));
  std::string content = ketra_test::ReadFile(file);
  EXPECT_NE(content.find("[InternetShortcut]"), std::string::npos) << content;
  EXPECT_NE(content.find("URL=http://example.com/%KETRA_LNK%"), std::string::npos) << content;
}

TEST_F(ShortcutTest, SaveFailureIsReportedAsFalse) {
  ketra_test::TraceCapture traces;
  // A folder stands where the shortcut file should go.
  std::wstring file = dir_ + L"\\Taken.lnk";
  // A directory with the shortcut's name makes the save itself fail, after the link has been
  // filled in.
  CreateDirectoryW(file.c_str(), nullptr);
  EXPECT_EQ(Eval("return Lua_CreateShortcut(" + Q(target_) + ", " + Q(file) + ")"), R({"false"}));
  EXPECT_TRUE(traces.Has("xm Save " + ketra::WideToUtf8(file) + " failed!\r\n"));
  EXPECT_TRUE(traces.HasPrefix("xm xm err:"));
}

// ------------------------------------------------- Lua_RegSvr32, Lua_RegistDll

class ComRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ketra_test::MakeTempFolder(L"com");
    dll_ = dir_ + L"\\server.dll";
    // Each test gets its own copy because the DLL's log and its .fail marker lie beside it under
    // its name; a shared copy would mix the tests' records.
    ASSERT_TRUE(CopyFileW(ketra_test::HelperPath(L"ketra_com_server.dll").c_str(), dll_.c_str(), FALSE));
    log_ = dll_ + L".log";
    SetEnvironmentVariableW(L"KETRA_COM", dir_.c_str());
  }
  std::string Log() { return ketra_test::ReadFile(log_); }
  // The line the DLL logs for a call, ending in the id of the process it ran in. With this
  // process's id it tells a call made in process from one made by regsvr32.
  std::string Own(const char* what) { return std::string(what) + " " + std::to_string(GetCurrentProcessId()) + "\n"; }
  std::wstring dir_, dll_, log_;
};

TEST_F(ComRegistrationTest, RegSvr32CallsTheEntryPointInProcess) {
  EXPECT_EQ(Eval("return Lua_RegSvr32('%KETRA_COM%\\\\server.dll', true)"), R({"true"}));
  EXPECT_EQ(Log(), Own("register"));
  // Without the second argument the call unregisters, the same as with false.
  EXPECT_EQ(Eval("return Lua_RegSvr32('%KETRA_COM%\\\\server.dll')"), R({"true"}));
  EXPECT_EQ(Eval("return Lua_RegSvr32('%KETRA_COM%\\\\server.dll', false)"), R({"true"}));
  // The log grows with each call, so comparing it whole checks the number and the order of the
  // calls as well.
  EXPECT_EQ(Log(), Own("register") + Own("unregister") + Own("unregister"));
  // The library is unloaded again after each call.
  EXPECT_EQ(GetModuleHandleW(dll_.c_str()), nullptr);
}

TEST_F(ComRegistrationTest, RegSvr32Failures) {
  ketra_test::TraceCapture traces;
  // The marker file makes the DLL's entry point fail. The log line checked below shows that the
  // entry point was reached, so the false comes from its result and not from a failed load.
  ketra_test::WriteFile(dll_ + L".fail", "");
  EXPECT_EQ(Eval("return Lua_RegSvr32('%KETRA_COM%\\\\server.dll', true)"), R({"false"}));
  EXPECT_EQ(Log(), Own("register"));
  // kernel32 has no registration entry point.
  EXPECT_EQ(Eval("return Lua_RegSvr32('%SystemRoot%\\\\system32\\\\kernel32.dll', true)"), R({"false"}));
  std::wstring missing = dir_ + L"\\missing.dll";
  EXPECT_EQ(Eval("return Lua_RegSvr32(" + Q(missing) + ", true)"), R({"false"}));
  EXPECT_TRUE(traces.Has("xm Fun:Lua_RegSvr32, Description:" + ketra::WideToUtf8(missing) + " it's not exists!\r\n"));
  // This file exists, so it passes the check that stops missing.dll and fails one step later, in
  // LoadLibrary, with a different trace.
  std::wstring not_dll = dir_ + L"\\text.dll";
  ketra_test::WriteFile(not_dll, "not a library");
  EXPECT_EQ(Eval("return Lua_RegSvr32(" + Q(not_dll) + ", true)"), R({"false"}));
  EXPECT_TRUE(traces.Has("xm Fun:Lua_RegSvr32, Description: LoadLibrary " + ketra::WideToUtf8(not_dll) +
                         " Failed!\r\n"));
}

TEST_F(ComRegistrationTest, RegistDllStartsRegsvr32WithTheOptions) {
  EXPECT_EQ(Eval("return Lua_RegistDll('%KETRA_COM%\\\\server.dll', '/s')"), R({"true"}));
  ASSERT_TRUE(ketra_test::WaitFor(log_));
  // The log file can appear before its line is complete, and regsvr32 runs on its own, so it gets
  // a moment to finish writing.
  Sleep(300);
  std::string first = Log();
  // Searching backwards from position 0 tests the beginning of the text; a plain find would also
  // accept the "register" inside "unregister".
  EXPECT_EQ(first.rfind("register ", 0), 0u) << first;
  EXPECT_EQ(first.find(Own("register")), std::string::npos);  // another process did it
  EXPECT_EQ(Eval("return Lua_RegistDll('%KETRA_COM%\\\\server.dll', '/s /u')"), R({"true"}));
  // The log already exists from the first call, so waiting for the file would return at once; its
  // content is polled instead, for up to 20 seconds. The unsigned difference stays right even if
  // the tick count wraps round to 0 meanwhile.
  DWORD start = GetTickCount();
  while (Log().find("unregister") == std::string::npos && GetTickCount() - start < 20000) Sleep(50);
  EXPECT_NE(Log().find("unregister"), std::string::npos) << Log();
}

TEST_F(ComRegistrationTest, RegistDllRunsTheSystemsRegsvr32NeverOneBesideTheInstaller) {
  // A bare "regsvr32" would be looked up beside this program first.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring planted = self;
  planted = planted.substr(0, planted.find_last_of(L'\\')) + L"\\regsvr32.exe";
  ASSERT_TRUE(CopyFileW(ketra_test::HelperPath(L"ketra_planted_exe.exe").c_str(), planted.c_str(), FALSE));
  // Set up right after the copy, so that the planted program and its .ran marker are removed even
  // when a later ASSERT leaves the test early. Left in place, it could be picked up by other
  // tests.
  auto remove = ketra::MakeScopeGuard([&] {
    DeleteFileW(planted.c_str());
    DeleteFileW((planted + L".ran").c_str());
  });
  // The DLL in a folder with a space: the path must reach regsvr32 as one argument.
  std::wstring spaced = dir_ + L"\\with space";
  ASSERT_TRUE(CreateDirectoryW(spaced.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(dll_.c_str(), (spaced + L"\\server.dll").c_str(), FALSE));
  EXPECT_EQ(Eval("return Lua_RegistDll('%KETRA_COM%\\\\with space\\\\server.dll', '/s')"), R({"true"}));
  std::wstring log = spaced + L"\\server.dll.log";
  // Has to come before the check for the .ran marker: the program is started without being waited
  // for, and until the log appears a missing marker would prove nothing.
  ASSERT_TRUE(ketra_test::WaitFor(log));
  EXPECT_EQ(ketra_test::ReadFile(log).rfind("register ", 0), 0u);
  EXPECT_FALSE(ketra_test::Exists(planted + L".ran"));
}

TEST_F(ComRegistrationTest, RegistDllIsTrueOnceStartedEvenWhenRegistrationFails) {
  ketra_test::WriteFile(dll_ + L".fail", "");
  // True says that regsvr32 was started, not that it succeeded. The /s matters here, since without
  // it regsvr32 would show a message box about the failure and wait for someone to close it.
  EXPECT_EQ(Eval("return Lua_RegistDll('%KETRA_COM%\\\\server.dll', '/s')"), R({"true"}));
  // Shows that the registration was attempted despite the marker, so the true above was not given
  // for a process that never got as far as the DLL.
  EXPECT_TRUE(ketra_test::WaitFor(log_));
}

TEST_F(ComRegistrationTest, RegistDllOfAMissingFileIsFalse) {
  ketra_test::TraceCapture traces;
  std::wstring missing = dir_ + L"\\missing.dll";
  // The file is looked for before anything is started. Otherwise regsvr32 would start, fail out of
  // sight, and the script would get true.
  EXPECT_EQ(Eval("return Lua_RegistDll(" + Q(missing) + ", '/s')"), R({"false"}));
  EXPECT_TRUE(traces.Has("xm Fun:Lua_RegistDll, Description:" + ketra::WideToUtf8(missing) + " it's not exists!\r\n"));
}

}  // namespace
