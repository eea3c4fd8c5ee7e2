/*
 * Exercises archive extraction and its supporting parts, both through the C++ functions and
 * through the Lua operation Lua_UnCompress7z. Small value tests cover the memory stream, item
 * names, digests and file lists. The larger ones take an archive from the fixtures folder, extract
 * it into a temporary folder and compare results, callbacks and the folder's contents, which Tree
 * turns into a map. The Lua tests share the one state of KetraScriptEngine::Instance(), so a test
 * that changes its allocator puts it back, and values read from the stack are mostly popped
 * afterwards. A file held open by a test has to be closed before Tree or ReadFile looks at it.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/script_engine.h"
#include "payload/extract_archive.h"
#include "payload/install_record.h"
#include "payload/item_name.h"
#include "payload/memory_in_stream.h"
#include "payload/payload_digest.h"
#include "test_util.h"

namespace ketra {
// A failed expectation names a result by the number a script sees for it.
void PrintTo(ExtractResult result, std::ostream* os) { *os << "result " << ExtractResultCode(result); }
}  // namespace ketra

namespace {

using ketra::KetraScriptEngine;

// --- MemoryInStream -------------------------------------------------------

struct StreamStep {
  int origin;          // SZ_SEEK_SET/CUR/END, or -1 for a read of 'count' bytes
  long long offset;    // seek offset, or read count
  // A failing seek is expected to return 87 here; its resulting position is then not compared, so
  // 'expected' is only a filler in such a step.
  SRes expected_res;
  long long expected;  // new position after a seek, bytes read after a read
  const char* bytes;   // what a read gives ("" for none)
};

// One parameter is a whole sequence of steps run on a single stream, so the position left by one
// step is where the next begins.
class MemoryInStreamTest : public ::testing::TestWithParam<std::vector<StreamStep>> {};

TEST_P(MemoryInStreamTest, ReadsAndSeeksLikeAFile) {
  // Stored with bytes 0 and 1 exchanged; the stream shows them in order.
  const char stored[] = "BAcdefgh";
  ketra::MemoryInStream s;
  // The length 8 leaves out the literal's terminating zero, which would otherwise count as a ninth
  // byte and shift the results of seeks from the end.
  ketra::MemoryInStreamInit(&s, stored, 8, true);
  for (const StreamStep& step : GetParam()) {
    if (step.origin < 0) {
      // The buffer must hold the largest read a step asks for, at present 10 bytes; a longer read
      // in a new step needs a larger buffer.
      char buf[16] = {};
      // The size goes in as the bytes wanted and comes back as the bytes given. After a read of 3
      // from the 8 bytes, asking for 10 returns SZ_OK with size 5, and asking again returns SZ_OK
      // with size 0: the end is not an error.
      size_t size = static_cast<size_t>(step.offset);
      ASSERT_EQ(s.vt.Read(&s.vt, buf, &size), step.expected_res);
      EXPECT_EQ(static_cast<long long>(size), step.expected);
      EXPECT_EQ(std::string(buf, size), step.bytes);
    } else {
      // Seek uses the same variable both ways: the offset goes in and the absolute position comes
      // out.
      Int64 pos = step.offset;
      ASSERT_EQ(s.vt.Seek(&s.vt, &pos, static_cast<ESzSeek>(step.origin)), step.expected_res);
      // A refused seek is checked through the step after it instead: in the last sequence two bad
      // seeks, a negative position and an unknown origin, are followed by a one-byte read that
      // still gives "A", so the position stayed at 0.
      if (step.expected_res == SZ_OK) {
        EXPECT_EQ(pos, step.expected);
      }
    }
  }
}

// The third sequence, traced: from the end, 8 - 3 = 5; from there, 5 - 4 = 1; the byte at 1 is "B"
// once the exchange is undone. The fourth goes to 8 + 2 = 10, past the end: the seek succeeds and
// a later read gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryInStreamTest,
    ::testing::Values(
        std::vector<StreamStep>{{-1, 3, SZ_OK, 3, "ABc"}, {-1, 10, SZ_OK, 5, "defgh"}, {-1, 4, SZ_OK, 0, ""}},
        std::vector<StreamStep>{{SZ_SEEK_SET, 1, SZ_OK, 1, ""}, {-1, 2, SZ_OK, 2, "Bc"}},
        std::vector<StreamStep>{{SZ_SEEK_END, -3, SZ_OK, 5, ""}, {SZ_SEEK_CUR, -4, SZ_OK, 1, ""},
                                {-1, 1, SZ_OK, 1, "B"}},
        std::vector<StreamStep>{{SZ_SEEK_END, 2, SZ_OK, 10, ""}, {-1, 4, SZ_OK, 0, ""}},
        std::vector<StreamStep>{{SZ_SEEK_SET, -1, 87, 0, ""}, {3, 0, 87, 0, ""}, {-1, 1, SZ_OK, 1, "A"}}));

// A plain TEST may share the name with the parametrised suite, because GoogleTest registers the
// latter under its prefix, as Steps/MemoryInStreamTest. With a single stored byte there is no
// second one to exchange, so even a stream asked to exchange must show it unchanged.
TEST(MemoryInStreamTest, WithoutExchangeOrTooShortBytesStayAsTheyAre) {
  ketra::MemoryInStream s;
  ketra::MemoryInStreamInit(&s, "BAc", 3, false);
  char buf[4] = {};
  size_t size = 3;
  s.vt.Read(&s.vt, buf, &size);
  EXPECT_STREQ(buf, "BAc");
  ketra::MemoryInStreamInit(&s, "B", 1, true);
  size = 3;
  // The buffer still holds "BAc" from the first read. Without clearing it, the one byte read would
  // be followed by the old "Ac" and the string comparison below would see three characters.
  std::memset(buf, 0, sizeof buf);
  s.vt.Read(&s.vt, buf, &size);
  EXPECT_EQ(size, 1u);
  EXPECT_STREQ(buf, "B");
}

// --- item names --------------------------------------------------------------

struct NameCase {
  const wchar_t* name;
  bool safe;
};

class ItemNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ItemNameTest, OnlyRelativeNamesInsideTheFolderAreSafe) {
  EXPECT_EQ(ketra::IsSafeItemName(GetParam().name), GetParam().safe) << GetParam().name;
}

// The check works on components split at either slash. Device names are refused in any case, with
// an extension, with a space before it and as a folder (con.d/x), but COM10 and nul_x are ordinary
// names. A component made only of dots and spaces is refused, while "..a" and "b..c" pass. A colon
// is refused wherever it stands, which covers drives and streams alike.
INSTANTIATE_TEST_SUITE_P(
    Names, ItemNameTest,
    ::testing::Values(NameCase{L"a.txt", true}, NameCase{L"bin/app.exe", true}, NameCase{L"a/b/c/d.txt", true},
                      NameCase{L"..a/b..c/d...txt", true}, NameCase{L"console/nul_x.txt", true}, NameCase{L"con.d/x", false},
                      NameCase{L"COM10.txt", true}, NameCase{L"\u9732\u83ab/\u65e5\u5386.txt", true},
                      NameCase{L"", false}, NameCase{L"..", false}, NameCase{L"../a", false},
                      NameCase{L"a/../../b", false}, NameCase{L"a\\..\\b", false}, NameCase{L"a/./b", false},
                      NameCase{L"a/.../b", false}, NameCase{L"a/. ./b", false}, NameCase{L"/etc/x", false},
                      NameCase{L"\\Windows\\x", false}, NameCase{L"C:\\x", false}, NameCase{L"C:x", false},
                      NameCase{L"\\\\?\\C:\\x", false}, NameCase{L"\\\\server\\share\\x", false},
                      NameCase{L"a.txt:stream", false}, NameCase{L"nul", false}, NameCase{L"sub/NUL.txt", false},
                      NameCase{L"aux .log", false}, NameCase{L"Com1", false}, NameCase{L"lpt9.txt", false},
                      NameCase{L"CONIN$", false}, NameCase{L"a\x01b", false}));

// The published test vectors of SHA-256 (FIPS 180-2), as the uninstaller compares them: lower-case hex.
TEST(DigestTest, BytesGiveTheStandardDigests) {
  // The three lengths matter: no bytes at all, a message that fits one 64-byte block, and one of
  // 56 bytes, whose padding (one byte and an 8-byte length) no longer fits and spills into a
  // second block.
  const std::pair<std::string, std::wstring> vectors[] = {
      {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [bytes, hex] : vectors)
    EXPECT_EQ(ketra::DigestHex(ketra::DigestOfBytes(bytes.data(), bytes.size())), hex) << bytes;
}

struct DotCase {
  const wchar_t* stored;
  const wchar_t* name;
};

// This step comes before the safety check and must not hide anything from it: "./../a" becomes
// "../a" and "/./x" becomes "/x", both of which IsSafeItemName still refuses.
class CurrentFolderTest : public ::testing::TestWithParam<DotCase> {};

// Only components that are exactly "." go; "..", ". " and names that merely
// start or end with dots stay for the safety check.
TEST_P(CurrentFolderTest, OnlyDotComponentsAreDropped) {
  EXPECT_EQ(ketra::WithoutCurrentFolderComponents(GetParam().stored), GetParam().name) << GetParam().stored;
}

// A dropped component takes the separator after it along, not the one before: "a/." becomes "a/",
// and "./bin/./app.exe" becomes "bin/app.exe". Separators that stay keep their kind, so a
// backslash name comes out with backslashes.
INSTANTIATE_TEST_SUITE_P(
    Names, CurrentFolderTest,
    ::testing::Values(DotCase{L"./a.txt", L"a.txt"}, DotCase{L"./bin/./app.exe", L"bin/app.exe"},
                      DotCase{L".\\bin\\.\\x", L"bin\\x"}, DotCase{L"a/.", L"a/"}, DotCase{L".", L""},
                      DotCase{L"./", L""}, DotCase{L"././.", L""}, DotCase{L"./../a", L"../a"},
                      DotCase{L"a/./../b", L"a/../b"}, DotCase{L"/./x", L"/x"}, DotCase{L"./. /x", L". /x"},
                      DotCase{L".a/b./.../x", L".a/b./.../x"}, DotCase{L"plain", L"plain"}));

// A shared prefix is not enough: "C:\destination" begins with "C:\dest" but the next character is
// no separator. The comparison ignores case and tolerates a trailing or doubled separator, a path
// with ".." is refused although it begins with the folder, and the folder does not count as being
// inside itself.
TEST(ItemNameTest, PathInsideFolder) {
  EXPECT_TRUE(ketra::PathIsInsideFolder(L"C:\\dest\\a\\b.txt", L"C:\\dest"));
  EXPECT_TRUE(ketra::PathIsInsideFolder(L"C:\\dest\\\\a.txt", L"C:\\dest\\"));
  EXPECT_TRUE(ketra::PathIsInsideFolder(L"c:\\DEST\\a", L"C:\\dest"));
  EXPECT_FALSE(ketra::PathIsInsideFolder(L"C:\\dest\\..\\a.txt", L"C:\\dest"));
  EXPECT_FALSE(ketra::PathIsInsideFolder(L"C:\\destination\\a.txt", L"C:\\dest"));
  EXPECT_FALSE(ketra::PathIsInsideFolder(L"C:\\dest", L"C:\\dest"));
}

// --- callback references while a script error unwinds ------------------------

// Two files, 1.txt ("one\n") and 2.txt ("two\n"), stored uncompressed.
const unsigned char kTwoFiles[] = {
    0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c, 0x00, 0x04, 0x8f, 0x5c, 0x84, 0xff, 0x4d, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9e, 0x1d, 0x6e, 0xe9, 0x6f, 0x6e,
    0x65, 0x0a, 0x74, 0x77, 0x6f, 0x0a, 0x00, 0x00, 0x81, 0x33, 0x07, 0xae, 0x31, 0x98, 0x6a, 0x96, 0x45,
    0x4d, 0x75, 0x13, 0x8f, 0x0c, 0xdc, 0xb4, 0xc6, 0x84, 0xfb, 0x5a, 0x0e, 0xbc, 0x12, 0xd6, 0xbd, 0x32,
    0x7d, 0x47, 0xc9, 0xd4, 0xb3, 0x11, 0x83, 0x6c, 0x8e, 0xa2, 0x9e, 0x4a, 0x91, 0x1a, 0x68, 0x9c, 0xdd,
    0xc3, 0x47, 0x11, 0x59, 0x29, 0x3a, 0x29, 0x21, 0x2c, 0xd1, 0xdc, 0x02, 0x25, 0x5e, 0xd0, 0xff, 0x03,
    0x2c, 0xbc, 0x92, 0x90, 0xfb, 0x00, 0x00, 0x17, 0x06, 0x08, 0x01, 0x09, 0x45, 0x00, 0x07, 0x0b, 0x01,
    0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5d, 0x00, 0x10, 0x00, 0x00, 0x0c, 0x56, 0x0a, 0x01, 0x3d,
    0x5b, 0x30, 0x36, 0x00, 0x00
};

// Holds the state's real allocator with its user data while MaybeFailingAlloc stands in front of
// it, and the number of growing requests still to be refused.
struct FailingAllocator {
  lua_Alloc inner = nullptr;
  void* inner_ud = nullptr;
  int fail_next = 0;
};
// A global, since both the allocator and the function called from the script need it and neither
// is handed a pointer to it.
FailingAllocator g_failing;

void* MaybeFailingAlloc(void*, void* ptr, size_t osize, size_t nsize) {
  // Only new blocks and enlargements may fail; Lua counts on freeing and shrinking to succeed. A
  // null ptr is tested separately because osize then does not tell the size of an existing block.
  bool grows = nsize > 0 && (ptr == nullptr || nsize > osize);
  if (grows && g_failing.fail_next > 0) {
    --g_failing.fail_next;
    return nullptr;
  }
  // The original allocator gets its own user data back, not the null pointer that was registered
  // together with this function.
  return g_failing.inner(g_failing.inner_ud, ptr, osize, nsize);
}

// Lets the script choose the moment of failure, so that loading the script and the first callback
// run with normal memory.
int FailNextAllocations(lua_State* L) {
  g_failing.fail_next = static_cast<int>(luaL_checkinteger(L, 1));
  return 0;
}

// The first done call arms two refusals in a row, so a retry straight after the first is refused
// as well. The script then searches the registry for both callback functions: a reference left
// there would keep them alive in the shared state for good.
TEST(PayloadScriptTest, CallbackReferencesAreReleasedWhenAnErrorUnwindsTheCall) {
  std::wstring dir = ketra_test::MakeTempFolder(L"unwind");
  std::wstring archive = dir + L"\\two.7z";
  ketra_test::WriteFile(archive, std::string(reinterpret_cast<const char*>(kTwoFiles), sizeof kTwoFiles));
  // Only the output folder is made by hand; the archive lies beside it, not in it, so the script
  // can delete it as proof that its handle is closed.
  CreateDirectoryW((dir + L"\\out").c_str(), nullptr);

  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  lua_State* L = engine.State();
  // The real allocator must be stored before the replacement is installed, because from the next
  // line on each request of the state, including the one for registering the function, is passed
  // on through g_failing.inner.
  g_failing.inner = lua_getallocf(L, &g_failing.inner_ud);
  lua_setallocf(L, &MaybeFailingAlloc, nullptr);
  lua_register(L, "fail_next_allocations", &FailNextAllocations);
  std::string utf8_dir = ketra::WideToUtf8(dir);
  std::string script =
      "local dir = ...\n"
      "local calls = 0\n"
      "local function done(p) calls = calls + 1 if calls == 1 then fail_next_allocations(2) end end\n"
      "local function fail(p, e) return 2 end\n"
      // The second done call cannot even push its path: a memory error unwinds
      // through the operation to this pcall.
      "local ok, err = pcall(Lua_UnCompress7z, dir .. '\\\\two.7z', dir .. '\\\\out', true, done, fail)\n"
      "assert(ok == false and calls == 1, tostring(err))\n"
      "for k, v in pairs(debug.getregistry()) do\n"
      "  assert(v ~= done and v ~= fail, 'callback still referenced at ' .. tostring(k))\n"
      "end\n"
      "assert(os.remove(dir .. '\\\\two.7z'))\n"  // the archive handle was closed on the way out
      "unwound = true\n";
  // The compiled chunk is pushed first and the folder after it, which makes the folder the chunk's
  // "..." value.
  ASSERT_EQ(luaL_loadstring(L, script.c_str()), LUA_OK);
  lua_pushstring(L, utf8_dir.c_str());
  int status = lua_pcall(L, 1, 0, 0);
  // The allocator goes back before the status is asserted. A failing ASSERT leaves the test at
  // once, and the state used by the later tests would then keep the failing allocator.
  lua_setallocf(L, g_failing.inner, g_failing.inner_ud);
  ASSERT_EQ(status, LUA_OK) << lua_tostring(L, -1);
  // The script sets this global in its last line, so it is true only if none of the asserts before
  // it raised an error.
  EXPECT_TRUE(engine.GetGlobalBool("unwound"));
  // Both files are there although the second done call never reached the script: files are put in
  // place before they are reported, and an error in the reporting does not take them back.
  EXPECT_EQ(ketra_test::ReadFile(dir + L"\\out\\1.txt"), "one\n");
  EXPECT_EQ(ketra_test::ReadFile(dir + L"\\out\\2.txt"), "two\n");
}

// --- streaming extraction ------------------------------------------------------

std::wstring Fixture(const std::wstring& name) {
  std::wstring path = ketra::Utf8ToWide(KETRA_PAYLOAD_FIXTURES) + L"\\" + name;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// A file that cannot be opened gives an empty list and no error, so a caller has to check the
// count itself.
std::vector<std::wstring> Lines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  std::ifstream in(path.c_str());
  std::string line;
  while (std::getline(in, line)) lines.push_back(ketra::Utf8ToWide(line));
  return lines;
}

// Every file and folder under root: relative path -> content ("<dir>" for a folder).
void AddTree(const std::wstring& root, const std::wstring& rel, std::map<std::string, std::string>* out) {
  WIN32_FIND_DATAW found;
  const std::wstring folder = rel.empty() ? root : root + L"\\" + rel;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A missing folder adds nothing, just like an empty one. A test that compares with a fixture's
  // tree therefore has to make sure that tree is not empty.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // These two entries are the folder itself and its parent; following them would recurse without
    // end or leave root.
    if (name == L"." || name == L"..") continue;
    const std::wstring sub = rel.empty() ? name : rel + L"\\" + name;
    // A folder gets an entry of its own besides those of its contents, so an empty folder left
    // behind or forgotten shows up in a comparison.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*out)[ketra::WideToUtf8(sub)] = "<dir>";
      AddTree(root, sub, out);
    } else {
      (*out)[ketra::WideToUtf8(sub)] = ketra_test::ReadFile(root + L"\\" + sub);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

std::map<std::string, std::string> Tree(const std::wstring& root) {
  std::map<std::string, std::string> out;
  AddTree(root, L"", &out);
  return out;
}

// The files compared for each layout archive, relative to the src folder of the fixtures that
// holds their expected contents.
const char* const kLayoutFiles[] = {"bin\\app.exe", "data\\notes.txt", "data\\noise.bin", "tail.txt"};

struct LayoutCase {
  const wchar_t* archive;
  unsigned threads;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, EveryBlockLayoutStreamsTheSameFiles) {
  const std::wstring archive = Fixture(GetParam().archive);
  std::wstring dest = ketra_test::MakeTempFolder(std::wstring(L"layout-") + GetParam().archive);
  // Both callbacks are null, which is allowed: nobody is told of finished files or asked about
  // failures.
  EXPECT_EQ(ketra::ExtractArchiveFromFile(archive, dest, nullptr, nullptr, GetParam().threads),
            ketra::ExtractResult::kOk);
  for (const char* name : kLayoutFiles) {
    std::wstring w = ketra::Utf8ToWide(name);
    std::string expected = ketra_test::ReadFile(Fixture(L"src\\" + w));
    // An empty source would prove little, since an extraction that wrote an empty file would match
    // it.
    ASSERT_FALSE(expected.empty()) << name;
    // The contents are compared inside EXPECT_TRUE so that a mismatch prints the file's name and
    // not two binary texts.
    EXPECT_TRUE(ketra_test::ReadFile(dest + L"\\" + w) == expected) << name;
  }
}

// Windows of 64 KiB: every file crosses many window turns and filter pieces.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values(LayoutCase{L"layout-copy.7z", 0}, LayoutCase{L"layout-lzma.7z", 0},
                                           LayoutCase{L"layout-lzma2.7z", 0}, LayoutCase{L"layout-bcj-lzma2.7z", 0},
                                           LayoutCase{L"layout-bcj2.7z", 0}, LayoutCase{L"layout-bcj2-solid-off.7z", 0},
                                           LayoutCase{L"layout-bcj2-solid-off.7z", 2}));

class SevenZipAgreesTest : public ::testing::TestWithParam<const wchar_t*> {};

// Archives of other writers: BCJ2 with its inputs bound in other ways, and
// bsdtar's "./name" items under a "." root. The tree made must be the one
// 7zz x made of the same archive, folders included.
TEST_P(SevenZipAgreesTest, SameFilesAndBytesAs7zz) {
  const std::wstring archive = Fixture(GetParam());
  std::wstring dest = ketra_test::MakeTempFolder(std::wstring(L"agree-") + GetParam());
  std::vector<std::wstring> done;
  EXPECT_EQ(ketra::ExtractArchiveFromFile(archive, dest, [&](const std::wstring& path) { done.push_back(path); },
                                  nullptr),
            ketra::ExtractResult::kOk);
  // The reference is a folder named after the archive with "x-" in front, so "dotted.7z" is
  // compared with "x-dotted.7z". A new archive in the list needs its folder too.
  const auto expected = Tree(Fixture(std::wstring(L"x-") + GetParam()));
  // Guards against a missing reference folder, whose tree would be empty and would make an
  // extraction that produced nothing look right.
  ASSERT_GE(expected.size(), 4u);
  EXPECT_TRUE(Tree(dest) == expected);
  // The reported paths must be free of "." components as well; comparing trees cannot show this,
  // because Windows opens the same file with or without them.
  for (const std::wstring& path : done) EXPECT_EQ(path.find(L"\\.\\"), std::wstring::npos) << path;
  // Only files are reported, not folders, so this count is smaller than that of a tree with
  // subfolders.
  EXPECT_EQ(done.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(OtherWriters, SevenZipAgreesTest,
                         ::testing::Values(L"layout-bcj2-raw-call-jump.7z", L"layout-bcj2-copy-call-jump.7z",
                                           L"layout-bcj2-copy-main.7z", L"layout-bcj2-coded-rc.7z",
                                           L"layout-bcj2-other-order.7z", L"layout-bcj2-first.7z",
                                           L"layout-bcj2-between.7z", L"layout-bcj2-solid-off.7z", L"dotted.7z"));

class DamagedBlockTest : public ::testing::TestWithParam<const wchar_t*> {};

// damaged-<layout>-<n>.7z is layout-<layout>.7z with one byte flipped.
std::wstring UndamagedOf(const std::wstring& damaged) {
  // "damaged-" has 8 characters and "-1.7z" has 5. For "damaged-lzma-1.7z", 17 characters long, 17
  // - 8 - 5 = 4 characters from position 8 give "lzma", hence "layout-lzma.7z". The number at the
  // end must stay a single digit.
  return L"layout-" + damaged.substr(8, damaged.size() - 8 - 5) + L".7z";
}

// A flipped byte in a packed stream is the decoder's failure, data or CRC:
// never the failed write's 11, never pinned on a file as a system error, and
// the installed file stays. The same archive undamaged, over an installed
// file that is held open, is the failed write: 11, with the file named.
TEST_P(DamagedBlockTest, ADecodingFailureIsTheDecodersCodeNotAWriteFailure) {
  const std::wstring archive = Fixture(GetParam());
  std::wstring dest = ketra_test::MakeTempFolder(std::wstring(L"damaged-") + GetParam());
  // tail.txt is also a file of the archive, so a run that replaced files before the whole archive
  // had been decoded would be caught overwriting it.
  ketra_test::WriteFile(dest + L"\\tail.txt", "installed\n");
  ketra::ExtractFailure failure;
  const ketra::ExtractResult result =
      ketra::ExtractArchiveFromFile(archive, dest, nullptr, nullptr, 0, nullptr, nullptr, &failure);
  EXPECT_TRUE(result == ketra::ExtractResult::kDataError || result == ketra::ExtractResult::kCrcError ||
              result == ketra::ExtractResult::kDataEnds)
      << ketra::ExtractResultCode(result);
  const int32_t code = ketra::ExtractResultCode(result);
  // These numbers are what scripts get to see, so they are fixed here apart from the enumerators:
  // renumbering the results would pass the check above and fail this one.
  EXPECT_TRUE(code == 1 || code == 3 || code == 6) << code;
  EXPECT_TRUE(failure.item.empty()) << ketra::WideToUtf8(failure.item);
  EXPECT_EQ(failure.error, 0u);
  const std::map<std::string, std::string> installed = {{"tail.txt", "installed\n"}};
  // Comparing the whole tree also shows that no half-written file and no work folder is left.
  EXPECT_TRUE(Tree(dest) == installed);

  // The script is handed the same number.
  lua_State* L = KetraScriptEngine::Instance().State();
  // The chunk returns the operation's result and then the global UnCompressError, so the result is
  // at -2 and the text at -1. For code 1 the text is "extraction result 1": with no file to blame,
  // the number stands alone.
  ASSERT_EQ(luaL_loadstring(L, "local ok = Lua_UnCompress7z(...) return ok, UnCompressError"), LUA_OK);
  lua_pushstring(L, ketra::WideToUtf8(archive).c_str());
  lua_pushstring(L, ketra::WideToUtf8(dest).c_str());
  lua_pushboolean(L, 1);
  ASSERT_EQ(lua_pcall(L, 3, 2, 0), LUA_OK);
  EXPECT_FALSE(lua_toboolean(L, -2));
  EXPECT_EQ(std::string(lua_isstring(L, -1) ? lua_tostring(L, -1) : "<nil>"),
            "extraction result " + std::to_string(code));
  lua_pop(L, 2);
  EXPECT_TRUE(Tree(dest) == installed);

  const std::wstring target = dest + L"\\tail.txt";
  // A share mode of 0 keeps others from opening or replacing the file while the handle lives,
  // which makes the write fail at a known file with a known system error.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ketra::ExtractFailure write_failure;
  const ketra::ExtractResult written = ketra::ExtractArchiveFromFile(Fixture(UndamagedOf(GetParam())), dest, nullptr,
                                                                     nullptr, 0, nullptr, nullptr, &write_failure);
  // Closed before the checks, because Tree has to read tail.txt and could not open it while it is
  // held without sharing.
  CloseHandle(held);
  EXPECT_EQ(written, ketra::ExtractResult::kWriteFailed);
  EXPECT_EQ(ketra::ExtractResultCode(written), 11);
  EXPECT_EQ(write_failure.item, target);
  EXPECT_EQ(write_failure.error, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Tree(dest) == installed);
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, DamagedBlockTest,
    ::testing::Values(L"damaged-lzma-1.7z", L"damaged-lzma-2.7z", L"damaged-lzma-3.7z", L"damaged-bcj2-1.7z",
                      L"damaged-bcj2-2.7z", L"damaged-bcj2-3.7z", L"damaged-bcj2-raw-call-jump-1.7z",
                      L"damaged-bcj2-raw-call-jump-2.7z", L"damaged-bcj2-raw-call-jump-3.7z",
                      L"damaged-bcj2-coded-rc-1.7z", L"damaged-bcj2-coded-rc-2.7z", L"damaged-bcj2-coded-rc-3.7z"));

TEST(ParallelExtractionTest, BlocksOnSeveralThreadsCallbacksInArchiveOrderOnTheCallersThread) {
  const std::wstring archive = Fixture(L"multi.7z");
  std::wstring dest = ketra_test::MakeTempFolder(L"multi");
  std::vector<std::wstring> done;
  bool other_thread = false;
  const DWORD caller = GetCurrentThreadId();
  // Filled in by the extraction with the number of threads it used; without this check a run that
  // quietly fell back to one thread would pass the rest of the test.
  unsigned threads = 0;
  ketra::ExtractResult result = ketra::ExtractArchiveFromFile(
      archive, dest,
      [&](const std::wstring& path) {
        done.push_back(path);
        other_thread |= GetCurrentThreadId() != caller;
      },
      nullptr, 2, &threads);
  EXPECT_EQ(result, ketra::ExtractResult::kOk);
  EXPECT_EQ(threads, 2u);
  EXPECT_FALSE(other_thread);
  std::vector<std::wstring> expected;
  for (const std::wstring& name : Lines(Fixture(L"multi.order"))) expected.push_back(dest + L"\\" + name);
  // Catches a missing order file, which Lines would return as an empty list.
  ASSERT_EQ(expected.size(), 6u);
  // Compares the order too, not just the set: a block finished early on another thread must wait
  // until those before it in the archive have been reported.
  EXPECT_EQ(done, expected);
  for (const std::wstring& name : Lines(Fixture(L"multi.order")))
    EXPECT_TRUE(ketra_test::ReadFile(dest + L"\\" + name) == ketra_test::ReadFile(Fixture(L"multi\\" + name)))
        << ketra::WideToUtf8(name);
}

// The answers as the cases below show them: 0 tries the file again, 1 leaves it out and goes on, 2
// stops the extraction.
struct AnswerCase {
  int32_t answer;           // the script's answer for the file in the second block
  bool remove_obstacle;     // the script clears the way before answering
  ketra::ExtractResult result;
  bool written;             // the file then holds its data
};

class WorkerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// A folder standing where a file of the second block goes: the file cannot
// be put in place, and the answer, asked on the caller's thread, decides.
TEST_P(WorkerAnswerTest, TheScriptsAnswerDecidesAndAStopPutsBackWhatWasPlaced) {
  const AnswerCase& c = GetParam();
  const std::wstring archive = Fixture(L"multi.7z");
  // The answer 0 occurs in two cases; the "r" gives "answer0r" and "answer0", so they do not share
  // a folder and its leftovers.
  std::wstring dest = ketra_test::MakeTempFolder(L"answer" + std::to_wstring(c.answer) + (c.remove_obstacle ? L"r" : L""));
  const std::wstring target = dest + L"\\m3\\f3.bin";
  CreateDirectoryW((dest + L"\\m3").c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  std::vector<std::wstring> asked, done;
  bool other_thread = false;
  const DWORD caller = GetCurrentThreadId();
  ketra::ExtractFailure failure;
  ketra::ExtractResult result = ketra::ExtractArchiveFromFile(
      archive, dest, [&](const std::wstring& path) { done.push_back(path); },
      [&](const std::wstring& path, uint32_t error) {
        asked.push_back(path);
        other_thread |= GetCurrentThreadId() != caller;
        EXPECT_NE(error, 0u);
        // With the folder gone, the answer 0 succeeds at the second try. It must be empty for
        // this, as RemoveDirectoryW removes no other.
        if (c.remove_obstacle) RemoveDirectoryW(path.c_str());
        return c.answer;
      },
      2, nullptr, nullptr, &failure);
  EXPECT_EQ(result, c.result);
  // A stop names the file that could not be put in place and why (a folder
  // cannot be moved aside: access denied); no failure, no name.
  if (c.result == ketra::ExtractResult::kOk) {
    EXPECT_TRUE(failure.item.empty()) << ketra::WideToUtf8(failure.item);
  } else {
    EXPECT_EQ(failure.item, target);
    EXPECT_EQ(failure.error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  }
  // Exactly one question, also for the answer 0 with the obstacle still there: the second failure
  // ends the run as kWriteFailed and the script is not asked again.
  EXPECT_EQ(asked, std::vector<std::wstring>{target});
  EXPECT_FALSE(other_thread);
  const bool reported = std::find(done.begin(), done.end(), target) != done.end();
  EXPECT_EQ(reported, c.written);
  if (c.written) {
    EXPECT_TRUE(ketra_test::ReadFile(target) == ketra_test::ReadFile(Fixture(L"multi\\m3\\f3.bin")));
  }
  if (c.result == ketra::ExtractResult::kOk) {
    EXPECT_EQ(done.size(), c.written ? 6u : 5u);  // the other blocks went on
  } else {
    // The files placed before the stop and the folders made for them are gone again.
    EXPECT_FALSE(done.empty());
    // The folder m3 and the obstacle in it existed before the run, so undoing it must leave both.
    std::map<std::string, std::string> expected = {{"m3", "<dir>"}, {"m3\\f3.bin", "<dir>"}};
    EXPECT_EQ(Tree(dest), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, WorkerAnswerTest,
                         ::testing::Values(AnswerCase{0, true, ketra::ExtractResult::kOk, true},
                                           AnswerCase{1, false, ketra::ExtractResult::kOk, false},
                                           AnswerCase{2, false, ketra::ExtractResult::kStopped, false},
                                           AnswerCase{0, false, ketra::ExtractResult::kWriteFailed, false}));

// The script is handed what stopped its extraction beside the false result,
// and nothing after a success.
TEST(PayloadScriptTest, AFailureHandsTheScriptTheItemAndTheSystemError) {
  lua_State* L = KetraScriptEngine::Instance().State();
  std::wstring dest = ketra_test::MakeTempFolder(L"handed");
  const std::wstring target = dest + L"\\m3\\f3.bin";
  CreateDirectoryW((dest + L"\\m3").c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  auto run = [&] {
    std::string script = "local ok = Lua_UnCompress7z(...) return ok, UnCompressError";
    // The lambda returns a value, and GoogleTest's ASSERT macros only work in functions that
    // return void, hence EXPECT here.
    EXPECT_EQ(luaL_loadstring(L, script.c_str()), LUA_OK);
    lua_pushstring(L, ketra::WideToUtf8(Fixture(L"multi.7z")).c_str());
    lua_pushstring(L, ketra::WideToUtf8(dest).c_str());
    lua_pushboolean(L, 1);
    EXPECT_EQ(lua_pcall(L, 3, 2, 0), LUA_OK);
    // The text is copied into the pair before the pop; the pointer from lua_tostring is only good
    // while its value is on the stack.
    std::pair<bool, std::string> out{lua_toboolean(L, -2) != 0, lua_isstring(L, -1) ? lua_tostring(L, -1) : "<nil>"};
    lua_pop(L, 2);
    return out;
  };
  auto [ok, handed] = run();
  EXPECT_FALSE(ok);
  // The text is the full path, the error number and the system's wording in brackets. It is built
  // with the same SystemErrorText the next line checks, because an empty wording on both sides
  // would agree here unnoticed.
  EXPECT_EQ(handed, ketra::WideToUtf8(target + L": error 5 (" + ketra::SystemErrorText(ERROR_ACCESS_DENIED) + L")"));
  EXPECT_FALSE(ketra::SystemErrorText(ERROR_ACCESS_DENIED).empty());
  ASSERT_TRUE(RemoveDirectoryW(target.c_str()));
  // The second run has to clear the text left by the first: UnCompressError is a global and would
  // otherwise still name the old failure after a success.
  auto [ok_again, after] = run();
  EXPECT_TRUE(ok_again);
  EXPECT_EQ(after, "<nil>");
}

TEST(ParallelExtractionTest, CrcFaultInTheSecondBlockLeavesTheInstalledFilesAlone) {
  // One thread and two must end alike. The first block is sound, yet its files may not be put in
  // place before the second has been checked.
  for (unsigned threads : {1u, 2u}) {
    const std::wstring archive = Fixture(L"crc-second.7z");
    std::wstring dest = ketra_test::MakeTempFolder(L"crc" + std::to_wstring(threads));
    // These two names are in the installation already; any other file of the archive would appear
    // as an extra entry in the tree below.
    ketra_test::WriteFile(dest + L"\\1.txt", "installed one\n");
    ketra_test::WriteFile(dest + L"\\3.txt", "installed three\n");
    std::vector<std::wstring> done;
    ketra::ExtractResult result = ketra::ExtractArchiveFromFile(
        archive, dest, [&](const std::wstring& path) { done.push_back(path); }, nullptr, threads);
    EXPECT_EQ(result, ketra::ExtractResult::kCrcError) << threads;
    EXPECT_TRUE(done.empty()) << threads;  // nothing was put in place
    std::map<std::string, std::string> expected = {{"1.txt", "installed one\n"}, {"3.txt", "installed three\n"}};
    EXPECT_EQ(Tree(dest), expected) << threads;  // no work folder either
  }
  // And through the script operation: false.
  std::wstring dest = ketra_test::MakeTempFolder(L"crc-script");
  lua_State* L = KetraScriptEngine::Instance().State();
  std::string script = "return Lua_UnCompress7z(...)";
  ASSERT_EQ(luaL_loadstring(L, script.c_str()), LUA_OK);
  lua_pushstring(L, ketra::WideToUtf8(Fixture(L"crc-second.7z")).c_str());
  lua_pushstring(L, ketra::WideToUtf8(dest).c_str());
  lua_pushboolean(L, 1);
  ASSERT_EQ(lua_pcall(L, 3, 1, 0), LUA_OK);
  // The type is checked as well, since nil would also count as false for lua_toboolean.
  EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
  lua_pop(L, 1);
}

// A fresh folder comes over whole; a second item naming it in other case
// must find its file already there, and a second run replaces file by file.
TEST(ExtractionTest, FolderNamesDifferingInCaseAreOneFolderFreshAndOnUpdate) {
  std::wstring dest = ketra_test::MakeTempFolder(L"case");
  // The folder is made outside the loop, so the first run meets an empty one and the second finds
  // the files of the first and has to replace them.
  for (int run = 0; run < 2; ++run) {
    const std::wstring archive = Fixture(L"case.7z");
    std::vector<std::wstring> done;
    ASSERT_EQ(ketra::ExtractArchiveFromFile(archive, dest, [&](const std::wstring& path) { done.push_back(path); },
                                    nullptr),
              ketra::ExtractResult::kOk)
        << run;
    EXPECT_EQ(done.size(), 3u) << run;
    EXPECT_EQ(ketra_test::ReadFile(dest + L"\\DOCS\\a.txt"), "a\n") << run;
    EXPECT_EQ(ketra_test::ReadFile(dest + L"\\docs\\b.txt"), "b\n") << run;
    EXPECT_EQ(ketra_test::ReadFile(dest + L"\\Docs\\sub\\c.txt"), "c\n") << run;
    EXPECT_EQ(Tree(dest).size(), 5u) << run;  // one folder, its subfolder, three files; no work folder
  }
}

// 64 MiB in one block with a 1 MiB dictionary. Decoding the block whole
// takes at least its own size; streaming takes the window and a few buffers.
TEST(StreamingMemoryTest, ABlockMuchLargerThanItsWindowKeepsThePeakLow) {
  // 24 MiB, well below the 64 MiB of the block: decoding it whole cannot stay under this, while
  // there is room to spare for the 1 MiB window and the buffers.
  constexpr SIZE_T kBound = 24u << 20;
  const std::wstring archive = Fixture(L"large.7z");
  std::wstring dest = ketra_test::MakeTempFolder(L"large");
  PROCESS_MEMORY_COUNTERS before = {sizeof before};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
  ASSERT_EQ(ketra::ExtractArchiveFromFile(archive, dest, nullptr, nullptr), ketra::ExtractResult::kOk);
  PROCESS_MEMORY_COUNTERS after = {sizeof after};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((dest + L"\\large.txt").c_str(), GetFileExInfoStandard, &data));
  // 64 << 20 is 67108864, which fits the low half of the size; the check makes sure the memory
  // figure belongs to a complete extraction.
  EXPECT_EQ(data.nFileSizeLow, 64u << 20);
  // The highest working set is set against the current one from before the run. Windows keeps the
  // peak for the life of the process, so whatever ran earlier in the same process is part of that
  // figure.
  EXPECT_LT(after.PeakWorkingSetSize, before.WorkingSetSize + kBound)
      << "peak " << after.PeakWorkingSetSize << " over a working set of " << before.WorkingSetSize;
  // Removes the 64 MiB at once rather than leaving them in the temporary folder.
  DeleteFileW((dest + L"\\large.txt").c_str());
}

// --- what a killed extraction leaves behind -----------------------------------

using Entries = std::map<std::string, std::string>;

// Describes a destination before and after FinishInterruptedExtraction. Keys are paths relative to
// it, as in Tree, so 'after' has to list the folders too, while in 'before' the parents of a file
// may be left out.
struct LeftoverCase {
  const char* name;
  Entries before;     // the destination as the killed run left it ("<dir>": a folder)
  const char* held;   // a file held open without sharing meanwhile, or nullptr
  bool finished;      // FinishInterruptedExtraction's answer
  Entries after;
};

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// The folder names spell out the states: ".ketra-extract" is being written
// (the old installation is untouched), ".ketra-commit" holds checked new
// files not yet in place, ".ketra-previous" the files they replaced.
TEST_P(LeftoverTest, AKilledRunEndsFullyOldOrFullyNew) {
  const LeftoverCase& c = GetParam();
  std::wstring dest = ketra_test::MakeTempFolder(std::wstring(L"leftover-") + ketra::Utf8ToWide(c.name));
  for (const auto& [rel, content] : c.before) {
    std::wstring path = dest + L"\\" + ketra::Utf8ToWide(rel);
    // Makes each parent folder in turn, starting behind the separator that follows dest: for
    // ".ketra-commit\sub\ro.txt" first ".ketra-commit", then ".ketra-commit\sub". For a folder
    // that exists CreateDirectoryW merely fails, which is ignored.
    for (size_t p = path.find(L'\\', dest.size() + 1); p != std::wstring::npos; p = path.find(L'\\', p + 1))
      CreateDirectoryW(path.substr(0, p).c_str(), nullptr);
    if (content == "<dir>") {
      CreateDirectoryW(path.c_str(), nullptr);
    } else {
      ketra_test::WriteFile(path, content);
      // Any relative path with "ro" in it is made read-only, folder names included, so a new case
      // must avoid these letters unless it wants that. In "mid-commit" it covers both the old and
      // the new sub\ro.txt.
      if (rel.find("ro") != std::string::npos) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    }
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (c.held) {
    held = CreateFileW((dest + L"\\" + ketra::Utf8ToWide(c.held)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(ketra::FinishInterruptedExtraction(dest), c.finished);
  // Released before Tree, which has to read the held file's contents.
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  EXPECT_EQ(Tree(dest), c.after);
}

// A lone .ketra-extract is discarded and the old files stay. Once .ketra-commit exists the run is
// carried to its end: in "mid-commit" a.txt is already new, so only its old copy goes, while
// ro.txt, c.txt and the empty folder are moved in. If a target is in use the answer is false and
// the waiting files stay where they are.
INSTANTIATE_TEST_SUITE_P(
    States, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"writing",
                     {{"a.txt", "old a"}, {"sub", "<dir>"}, {"sub\\b.txt", "old b"}, {".ketra-extract", "<dir>"},
                      {".ketra-extract\\a.txt", "new a, half writ"}},
                     nullptr, true, {{"a.txt", "old a"}, {"sub", "<dir>"}, {"sub\\b.txt", "old b"}}},
        LeftoverCase{"mid-commit",
                     {{"a.txt", "new a"}, {".ketra-previous\\a.txt", "old a"}, {"sub\\ro.txt", "old ro"},
                      {".ketra-commit\\sub\\ro.txt", "new ro"}, {".ketra-commit\\c.txt", "new c"},
                      {".ketra-commit\\empty", "<dir>"}},
                     nullptr, true,
                     {{"a.txt", "new a"}, {"sub", "<dir>"}, {"sub\\ro.txt", "new ro"}, {"c.txt", "new c"},
                      {"empty", "<dir>"}}},
        LeftoverCase{"between-aside-and-in",
                     {{".ketra-previous\\sub\\b.txt", "old b"}, {".ketra-commit\\sub\\b.txt", "new b"}},
                     nullptr, true, {{"sub", "<dir>"}, {"sub\\b.txt", "new b"}}},
        LeftoverCase{"after-commit",
                     {{"a.txt", "new a"}, {".ketra-commit\\sub", "<dir>"}, {"sub", "<dir>"},
                      {".ketra-previous\\a.txt", "old a"}},
                     nullptr, true, {{"a.txt", "new a"}, {"sub", "<dir>"}}},
        LeftoverCase{"nothing-left", {{"a.txt", "a"}}, nullptr, true, {{"a.txt", "a"}}},
        // Killed after the previous install's stale files were moved out: they stay gone.
        LeftoverCase{"stale-moved-out",
                     {{"a.txt", "new a"}, {".ketra-stale\\old\\gone.dll", "v1"}, {".ketra-commit\\c.txt", "new c"}},
                     nullptr, true, {{"a.txt", "new a"}, {"c.txt", "new c"}}},
        // A target still in use: nothing is thrown away, the next run tries again.
        LeftoverCase{"target-in-use",
                     {{"a.txt", "old a"}, {".ketra-commit\\a.txt", "new a"}, {".ketra-previous", "<dir>"}},
                     "a.txt", false,
                     {{"a.txt", "old a"}, {".ketra-commit", "<dir>"}, {".ketra-commit\\a.txt", "new a"},
                      {".ketra-previous", "<dir>"}}}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in the names of parametrised
      // tests, so the hyphens are replaced: "mid-commit" becomes "mid_commit".
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// --- the previous install's files ---------------------------------------------

struct StaleCase {
  const char* name;
  std::vector<std::wstring> previous;
  std::vector<std::wstring> current;
  std::vector<std::wstring> stale;
};

class StaleFilesTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleFilesTest, ListedFilesTheNewPayloadLacks) {
  const StaleCase& c = GetParam();
  EXPECT_EQ(ketra::StaleFiles(c.previous, c.current), c.stale);
}

// Names count as equal whatever their case or kind of slash, so "Templates/Default.NOTE" is
// covered by "templates\default.note". A file listed three times in two spellings comes out once,
// spelled as at first. The case names become test names unchanged here and must do without
// hyphens.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleFilesTest,
    ::testing::Values(
        StaleCase{"same_version", {L"app.exe", L"templates\\default.note"}, {L"app.exe", L"templates\\default.note"}, {}},
        StaleCase{"one_dropped", {L"app.exe", L"templates\\default.note"}, {L"app.exe"}, {L"templates\\default.note"}},
        // The file system takes these for one file: it stays.
        StaleCase{"case_and_separators", {L"Templates/Default.NOTE", L"APP.EXE"}, {L"templates\\default.note", L"app.exe"}, {}},
        StaleCase{"named_twice", {L"old.dll", L"OLD.dll", L"old.dll"}, {}, {L"old.dll"}},
        // A file that became a folder of the new payload goes.
        StaleCase{"file_became_folder", {L"data"}, {L"data\\new.bin"}, {L"data"}},
        // Whatever the list says, nothing outside the folder or in the extraction's own folders.
        StaleCase{"never_outside",
                  {L"..\\outside.txt", L"C:\\Windows\\win.ini", L"\\\\server\\x", L"sub\\..\\..\\x", L"NUL",
                   L".ketra-previous\\a.txt", L"", L"gone.txt"},
                  {},
                  {L"gone.txt"}}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

TEST(StaleFoldersTest, OnlyFoldersNothingNewNeedsDeepestFirst) {
  const std::vector<std::wstring> stale = {L"old\\lib\\gone.dll", L"old\\x.dat", L"Docs\\sub\\stale.txt",
                                           L"plugins\\a\\b\\c.dll"};
  const std::vector<std::wstring> current = {L"DOCS\\sub\\c.txt", L"plugins\\a", L"app.exe"};
  // A folder can only be removed when empty, so "old\lib" has to come before "old". "Docs\sub"
  // stays because "DOCS\sub\c.txt" is the same folder to Windows, and "plugins\a" is left out
  // because the new list names that very path.
  EXPECT_EQ(ketra::StaleFolders(stale, current),
            (std::vector<std::wstring>{L"plugins\\a\\b", L"old\\lib", L"old"}));
}

TEST(InstallRecordTest, WrittenListReadsBackAndAMissingOneIsEmpty) {
  std::wstring dir = ketra_test::MakeTempFolder(L"record");
  std::vector<std::wstring> names = {L"app.exe", L"数据\\笔记.note", L"sub\\b.txt"};
  ASSERT_TRUE(ketra::WriteInstallRecord(dir + L"\\files", names));
  // Starts with an entry that must vanish, which shows that reading replaces the list and does not
  // append to it.
  std::vector<std::wstring> read = {L"junk"};
  ASSERT_TRUE(ketra::ReadInstallRecord(dir + L"\\files", &read));
  EXPECT_EQ(read, names);
  // No helper file with the ending ".new" may remain beside the finished list.
  EXPECT_FALSE(ketra_test::Exists(dir + L"\\files.new"));
  // A missing list counts as success, since a first installation has none. The vector still holds
  // the names read above, so it has to be emptied.
  ASSERT_TRUE(ketra::ReadInstallRecord(dir + L"\\none", &read));
  EXPECT_TRUE(read.empty());
}

// Sets up an installation folder for the upgrade tests. DOCS is created first, so the later
// "Docs\sub" lands in it and trees show the name as "DOCS".
struct UpgradeFixture {
  std::wstring dest;
  explicit UpgradeFixture(const wchar_t* name) : dest(ketra_test::MakeTempFolder(name)) {
    // What the previous version placed, and what the user added beside it.
    for (const char* rel : {"DOCS\\a.txt", "old\\lib\\gone.dll", "old\\x.dat", "kept\\gone2.dll",
                            "Docs\\sub\\stale.txt", "kept\\mine.txt", "mine.txt"}) {
      const std::wstring path = dest + L"\\" + ketra::Utf8ToWide(rel);
      for (size_t p = path.find(L'\\', dest.size() + 1); p != std::wstring::npos; p = path.find(L'\\', p + 1))
        CreateDirectoryW(path.substr(0, p).c_str(), nullptr);
      // The content names the version and the path, so a comparison tells an untouched old file
      // from a replaced or misplaced one.
      ketra_test::WriteFile(path, std::string("v1 ") + rel);
    }
    // A read-only file cannot simply be deleted on Windows, so the upgrade has to deal with the
    // attribute, and a stopped one has to leave it set.
    SetFileAttributesW((dest + L"\\old\\x.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // The list spells names differently from the disk, in case and in slashes. The two mine.txt
  // files are missing from it because the user added them, and the last entry points outside the
  // folder.
  ketra::InstallFiles Files() const {
    ketra::InstallFiles files;
    files.previous = {L"docs\\A.TXT", L"old/lib/gone.dll", L"old\\x.dat", L"kept\\gone2.dll", L"Docs\\sub\\stale.txt",
                      L"..\\beside.txt"};
    return files;
  }
};

// case.7z holds Docs\a.txt, docs\b.txt and docs\sub\c.txt.
TEST(UpgradeTest, ListedFilesTheArchiveLacksGoTheUsersFilesStay) {
  UpgradeFixture f(L"upgrade");
  // Named by the list, but outside the folder.
  const std::wstring beside = f.dest + L"\\..\\beside.txt";
  ketra_test::WriteFile(beside, "not ours");
  const std::wstring archive = Fixture(L"case.7z");
  ketra::InstallFiles files = f.Files();
  ASSERT_EQ(ketra::ExtractArchiveFromFile(archive, f.dest, nullptr, nullptr, 0, nullptr, &files),
            ketra::ExtractResult::kOk);
  // "old" disappears with its listed files, while "kept" stays because the user's file is still in
  // it. DOCS keeps its spelling although the archive writes it otherwise.
  std::map<std::string, std::string> expected = {
      {"DOCS", "<dir>"},          {"DOCS\\a.txt", "a\n"},   {"DOCS\\b.txt", "b\n"},
      {"DOCS\\sub", "<dir>"},    {"DOCS\\sub\\c.txt", "c\n"}, {"kept", "<dir>"},
      {"kept\\mine.txt", "v1 kept\\mine.txt"}, {"mine.txt", "v1 mine.txt"}};
  EXPECT_EQ(Tree(f.dest), expected);
  EXPECT_EQ(ketra_test::ReadFile(beside), "not ours");
  std::vector<std::wstring> installed = files.installed;
  // Sorted so that the test does not depend on the order of the list; capitals sort first, which
  // puts "Docs\a.txt" ahead of the others. The names are spelled as in the archive, not as on the
  // disk.
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, (std::vector<std::wstring>{L"Docs\\a.txt", L"docs\\b.txt", L"docs\\sub\\c.txt"}));
}

TEST(UpgradeTest, AStoppedUpgradeKeepsThePreviousFilesAndAFileInUseStaysListed) {
  for (bool stop : {true, false}) {
    UpgradeFixture f(stop ? L"upgrade-stop" : L"upgrade-held");
    // Stop: a folder stands where a new file goes and the answer is to stop.
    // Otherwise a stale file is in use and cannot go.
    if (stop) {
      // The parent is the existing DOCS folder, so this makes the obstacle DOCS\b.txt, in the way
      // of the archive's docs\b.txt.
      ASSERT_TRUE(CreateDirectoryW((f.dest + L"\\docs\\b.txt").c_str(), nullptr));
    }
    const std::map<std::string, std::string> before = Tree(f.dest);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (!stop) {
      held = CreateFileW((f.dest + L"\\kept\\gone2.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    const std::wstring archive = Fixture(L"case.7z");
    ketra::InstallFiles files = f.Files();
    ketra::ExtractResult result = ketra::ExtractArchiveFromFile(
        archive, f.dest, nullptr, [](const std::wstring&, uint32_t) { return 2; }, 0, nullptr, &files);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (stop) {
      EXPECT_EQ(result, ketra::ExtractResult::kStopped);
      EXPECT_EQ(Tree(f.dest), before);  // every old file back, read-only one included
      // Tree compares contents only, so the attribute is checked separately. The file's existence
      // is settled by the comparison above, which matters because the value for a missing file has
      // this bit set too.
      EXPECT_TRUE(GetFileAttributesW((f.dest + L"\\old\\x.dat").c_str()) & FILE_ATTRIBUTE_READONLY);
      // A stopped run hands over no new list, so the previous one stays the valid record.
      EXPECT_TRUE(files.installed.empty());
    } else {
      EXPECT_EQ(result, ketra::ExtractResult::kOk);
      EXPECT_EQ(ketra_test::ReadFile(f.dest + L"\\kept\\gone2.dll"), "v1 kept\\gone2.dll");
      EXPECT_FALSE(ketra_test::Exists(f.dest + L"\\old"));
      // The file that could not go stays in the new list, so that the next upgrade finds it there
      // and can try again.
      EXPECT_NE(std::find(files.installed.begin(), files.installed.end(), L"kept\\gone2.dll"), files.installed.end());
    }
  }
}

// Through the script operation: the sixth argument names the list, read
// before and written after; an archive with no list file starts one.
TEST(UpgradeTest, TheScriptOperationReadsAndWritesTheList) {
  UpgradeFixture f(L"upgrade-script");
  // The list lies inside the installation folder but is not in its own entries; the comparison at
  // the end shows that it is not recorded as an installed file.
  const std::wstring list = f.dest + L"\\Uninst.files";
  ASSERT_TRUE(ketra::WriteInstallRecord(list, f.Files().previous));
  lua_State* L = KetraScriptEngine::Instance().State();
  ASSERT_EQ(luaL_loadstring(L, "return Lua_UnCompress7z(...)"), LUA_OK);
  lua_pushstring(L, ketra::WideToUtf8(Fixture(L"case.7z")).c_str());
  lua_pushstring(L, ketra::WideToUtf8(f.dest).c_str());
  lua_pushboolean(L, 1);
  // Two nils take the places of the done and fail callbacks so that the list's path arrives as the
  // sixth argument.
  lua_pushnil(L);
  lua_pushnil(L);
  lua_pushstring(L, ketra::WideToUtf8(list).c_str());
  ASSERT_EQ(lua_pcall(L, 6, 1, 0), LUA_OK);
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_FALSE(ketra_test::Exists(f.dest + L"\\old"));
  EXPECT_EQ(ketra_test::ReadFile(f.dest + L"\\mine.txt"), "v1 mine.txt");
  std::vector<std::wstring> recorded;
  // The same file is read again and now holds the archive's three names only: the old entries are
  // gone, including the one that pointed outside the folder.
  ASSERT_TRUE(ketra::ReadInstallRecord(list, &recorded));
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::wstring>{L"Docs\\a.txt", L"docs\\b.txt", L"docs\\sub\\c.txt"}));
}

}  // namespace
