#include <gtest/gtest.h>

#include "base/command_line_quote.h"
#include "installer/command_line.h"

using ketra::CommandLineParams;

namespace {

using Argv = std::vector<std::wstring>;
using Values = std::map<std::wstring, std::wstring>;

// One command line gives the host's keys and the scripts' arguments from the
// same split, so a quoted script argument can never hide a host key.
struct ParseCase {
  const wchar_t* text;
  bool result;
  Argv argv;
  Values expected;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, HostKeysAndScriptArgumentsFromOneSplit) {
  const ParseCase& c = GetParam();
  CommandLineParams params;
  EXPECT_EQ(ketra::ParseCommandLine(c.text, params), c.result);
  EXPECT_EQ(params.argv, c.argv);
  EXPECT_EQ(params.values, c.expected);
  EXPECT_EQ(params.text, c.text);
  // The list the scripts are given is the one the keys came from.
  EXPECT_EQ(ketra::SplitCommandLine(c.text), params.argv);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(
        // A quoted program path with a space is the program, not a key.
        ParseCase{L"\"C:\\Setup Dir\\setup.exe\" /InstallSlience true /InstallListenWnd 132456", true,
                  {L"C:\\Setup Dir\\setup.exe", L"/InstallSlience", L"true", L"/InstallListenWnd", L"132456"},
                  {{L"InstallSlience", L"true"}, {L"InstallListenWnd", L"132456"}}},
        ParseCase{L"C:/dir/setup.exe", true, {L"C:/dir/setup.exe"}, {}},
        // A quoted script path holding host keys stays one script argument.
        ParseCase{L"setup.exe \"-path=D:\\Apps /InstallSlience true /x\"", true,
                  {L"setup.exe", L"-path=D:\\Apps /InstallSlience true /x"}, {}},
        ParseCase{L"setup.exe \"-path=D:\\a /InstallListenWnd 66\" /InstallListenWnd 77", true,
                  {L"setup.exe", L"-path=D:\\a /InstallListenWnd 66", L"/InstallListenWnd", L"77"},
                  {{L"InstallListenWnd", L"77"}}},
        ParseCase{L"setup.exe \"/path:D:\\Apps /InstallSlience true\"", true,
                  {L"setup.exe", L"/path:D:\\Apps /InstallSlience true"},
                  {{L"path:D:\\Apps /InstallSlience true", L""}}},
        // Escaped quotes and backslashes by the CommandLineToArgvW rules.
        ParseCase{L"setup.exe \"-path=D:\\say \\\"hi\\\" /InstallSlience true\" /s", true,
                  {L"setup.exe", L"-path=D:\\say \"hi\" /InstallSlience true", L"/s"}, {{L"s", L""}}},
        ParseCase{L"setup.exe \"-path=D:\\Apps\\\\\" /InstallSlience true", true,
                  {L"setup.exe", L"-path=D:\\Apps\\", L"/InstallSlience", L"true"},
                  {{L"InstallSlience", L"true"}}},
        ParseCase{L"setup.exe -path=D:\\Apps\\ /InstallSlience true", true,
                  {L"setup.exe", L"-path=D:\\Apps\\", L"/InstallSlience", L"true"},
                  {{L"InstallSlience", L"true"}}},
        ParseCase{L"setup.exe /InstallSlience=true", true, {L"setup.exe", L"/InstallSlience=true"},
                  {{L"InstallSlience=true", L""}}},
        ParseCase{L"setup.exe /installslience true", true, {L"setup.exe", L"/installslience", L"true"},
                  {{L"installslience", L"true"}}},
        ParseCase{L"setup.exe /InstallSlience", true, {L"setup.exe", L"/InstallSlience"}, {{L"InstallSlience", L""}}},
        ParseCase{L"setup.exe /InstallSlience /InstallListenWnd 42", true,
                  {L"setup.exe", L"/InstallSlience", L"/InstallListenWnd", L"42"},
                  {{L"InstallSlience", L""}, {L"InstallListenWnd", L"42"}}},
        ParseCase{L"setup.exe /InstallSlience\ttrue", true, {L"setup.exe", L"/InstallSlience", L"true"},
                  {{L"InstallSlience", L"true"}}},
        ParseCase{L"setup.exe /InstallListenWnd \"132456\"", true, {L"setup.exe", L"/InstallListenWnd", L"132456"},
                  {{L"InstallListenWnd", L"132456"}}},
        // A value with a space needs quotes; unquoted, the rest is no key.
        ParseCase{L"setup.exe /Key \"a b\" /Key2 a b", true,
                  {L"setup.exe", L"/Key", L"a b", L"/Key2", L"a", L"b"}, {{L"Key", L"a b"}, {L"Key2", L"a"}}},
        ParseCase{L"setup.exe /Key a/b", true, {L"setup.exe", L"/Key", L"a/b"}, {{L"Key", L"a/b"}}},
        ParseCase{L"setup.exe /Key one /Key two", true, {L"setup.exe", L"/Key", L"one", L"/Key", L"two"},
                  {{L"Key", L"two"}}},
        ParseCase{L"setup.exe //InstallSlience   true   ", true, {L"setup.exe", L"//InstallSlience", L"true"},
                  {{L"InstallSlience", L"true"}}},
        ParseCase{L"setup.exe / /// -s", true, {L"setup.exe", L"/", L"///", L"-s"}, {}},
        // The program itself is never a key, whatever it starts with.
        ParseCase{L"/InstallSlience true", true, {L"/InstallSlience", L"true"}, {}},
        ParseCase{L"", false, {}, {}}));

TEST(GetParamTest, PresentEmptyAndMissingKeys) {
  CommandLineParams params;
  ketra::ParseCommandLine(L"setup.exe /InstallSlience /InstallListenWnd 42", params);
  std::wstring value = L"stale";
  EXPECT_TRUE(ketra::GetParam(params, L"InstallSlience", value));
  EXPECT_EQ(value, L"");
  EXPECT_TRUE(ketra::GetParam(params, L"InstallListenWnd", value));
  EXPECT_EQ(value, L"42");
  value = L"stale";
  EXPECT_FALSE(ketra::GetParam(params, L"installslience", value));
  EXPECT_EQ(value, L"");

  CommandLineParams empty;
  ketra::ParseCommandLine(L"", empty);
  value = L"stale";
  EXPECT_FALSE(ketra::GetParam(empty, L"InstallSlience", value));
  EXPECT_EQ(value, L"");
}

TEST(SplitTokensTest, RunsOfDelimitersGiveNoEmptyPieces) {
  EXPECT_EQ(ketra::SplitTokens(L"//a///b/", L"/"), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_TRUE(ketra::SplitTokens(L"////", L"/").empty());
  // The second argument is a set of single characters, not one separator string.
  EXPECT_EQ(ketra::SplitTokens(L"a,b;c", L",;"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST(TrimBlanksTest, TrimsControlCharactersAndSpaces) {
  EXPECT_EQ(ketra::TrimBlanks(L" \t\r\n x y \r\n"), L"x y");
  // 0x1F and 0x1E are not blanks, so trimming stops at them and the spaces further in survive.
  EXPECT_EQ(ketra::TrimBlanks(L"\x1f x \x1e"), L"\x1f x \x1e");
  EXPECT_EQ(ketra::TrimBlanks(L" \t "), L"");
}

TEST(ListenWindowValueTest, DecimalReadingStopsAtFirstNonDigit) {
  EXPECT_EQ(ketra::ParseUnsignedDecimal(L"132456"), 132456u);
  // There is no hexadecimal reading: the leading 0 is taken and the x ends the number. Leading
  // blanks are skipped, and text without digits gives 0.
  EXPECT_EQ(ketra::ParseUnsignedDecimal(L"0x1F"), 0u);
  EXPECT_EQ(ketra::ParseUnsignedDecimal(L"  77abc"), 77u);
  EXPECT_EQ(ketra::ParseUnsignedDecimal(L"abc"), 0u);
  EXPECT_EQ(ketra::ParseUnsignedDecimal(L""), 0u);
}

}  // namespace
