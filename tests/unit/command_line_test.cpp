/*
 * Checks how the installer's command line becomes a map of keys and values, along with the helpers
 * that split, trim and read numbers. The text is cut at slashes, each piece is cut at its first
 * space into key and value, and a repeated key keeps its last value. GetParam then looks keys up
 * in the parsed result, with case mattering.
 */
#include <gtest/gtest.h>

#include "installer/command_line.h"

using ketra::CommandLineParams;

namespace {

// The expected map is the whole result, so an extra key fails a case just as a missing one does.
struct ParseCase {
  const wchar_t* text;
  bool result;
  std::map<std::wstring, std::wstring> expected;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, SplitsIntoKeysAndValues) {
  const ParseCase& c = GetParam();
  CommandLineParams params;
  EXPECT_EQ(ketra::ParseCommandLine(c.text, params), c.result);
  EXPECT_EQ(params.values, c.expected);
  // The raw text is kept even when parsing returns false, as for an empty line or one of slashes
  // only.
  EXPECT_EQ(params.text, c.text);
}

// A value loses one pair of surrounding quotes: ""x"" becomes "x", while a lone quote is no pair
// and stays. Only a space ends a key, so a tab becomes part of it. In "/ leading" the space comes
// first, which leaves an empty key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(
        // A quoted program path with a space: only the last character is a quote.
        ParseCase{L"\"C:\\Setup Dir\\setup.exe\" /InstallSlience true /InstallListenWnd 132456", true,
                  {{L"\"C:\\Setup", L"Dir\\setup.exe\""}, {L"InstallSlience", L"true"},
                   {L"InstallListenWnd", L"132456"}}},
        ParseCase{L"C:/dir/setup.exe", true, {{L"C:", L""}, {L"dir", L""}, {L"setup.exe", L""}}},
        ParseCase{L"/InstallSlience=true", true, {{L"InstallSlience=true", L""}}},
        ParseCase{L"/installslience true", true, {{L"installslience", L"true"}}},
        ParseCase{L"/InstallSlience", true, {{L"InstallSlience", L""}}},
        ParseCase{L"/InstallSlience\ttrue", true, {{L"InstallSlience\ttrue", L""}}},
        ParseCase{L"/InstallListenWnd \"132456\"", true, {{L"InstallListenWnd", L"132456"}}},
        ParseCase{L"/Key a/b", true, {{L"Key", L"a"}, {L"b", L""}}},
        ParseCase{L"/Key one /Key two", true, {{L"Key", L"two"}}},
        ParseCase{L"//InstallSlience   true   ", true, {{L"InstallSlience", L"true"}}},
        ParseCase{L"/ leading", true, {{L"", L"leading"}}},
        ParseCase{L"/K \"\"x\"\"", true, {{L"K", L"\"x\""}}},
        ParseCase{L"/K \"", true, {{L"K", L"\""}}},
        // Blanks are 0x1D and below, and the space; 0x1E and 0x1F stay.
        ParseCase{L"/K \x1d v \x1e", true, {{L"K", L"v \x1e"}}},
        ParseCase{L"", false, {}},
        ParseCase{L"///", false, {}}));

TEST(GetParamTest, PresentEmptyAndMissingKeys) {
  CommandLineParams params;
  ketra::ParseCommandLine(L"/InstallSlience /InstallListenWnd 42", params);
  // The old content shows that GetParam overwrites the output in every case: a key without a value
  // and a missing key both leave it empty, and only the return value tells them apart.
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
