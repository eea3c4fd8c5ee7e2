// The language a run speaks and the texts it finds: the choice from the
// setting and the user's languages, the fall-back chain, the lookup in the
// program's own string tables (the host's, and this test's ui_text_test.rc).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/ui_language.h"
#include "base/ui_text.h"

namespace {

using Tags = std::vector<std::wstring>;

struct LanguageGuard {
  std::wstring saved = ketra::CurrentUiLanguage();
  ~LanguageGuard() { ketra::SetCurrentUiLanguage(saved); }
};

TEST(UiLanguage, ResolvedFromTheSettingAndTheUsersLanguages) {
  const Tags all = ketra::HostUiLanguages();
  const struct {
    const wchar_t* setting;
    Tags preferred;
    Tags offered;
    const wchar_t* expected;
  } cases[] = {
      {L"", {L"en-US"}, all, L"zh-CN"},                 // absent: the default, whatever the user reads
      {L"en-US", {L"zh-CN"}, all, L"en-US"},            // a tag is taken as given
      {L"zh-TW", {}, all, L"zh-TW"},
      {L"EN-us", {}, all, L"en-US"},                    // spelt as offered
      {L"auto", {L"zh-CN"}, all, L"zh-CN"},
      {L"auto", {L"zh-TW", L"en-US"}, all, L"zh-TW"},
      {L"auto", {L"zh-HK"}, all, L"zh-TW"},
      {L"auto", {L"zh-MO"}, all, L"zh-TW"},
      {L"auto", {L"zh-Hant-TW"}, all, L"zh-TW"},
      {L"auto", {L"zh-Hans-SG"}, all, L"zh-CN"},
      {L"auto", {L"zh-SG"}, all, L"zh-CN"},
      {L"auto", {L"en-GB", L"zh-CN"}, all, L"en-US"},    // the first language decides
      {L"auto", {L"fr-FR"}, all, L"en-US"},
      {L"auto", {L"ja-JP"}, all, L"en-US"},
      {L"auto", {}, all, L"zh-CN"},                      // nothing known of the user
      {L"AUTO", {L"de-DE"}, all, L"en-US"},
      {L"auto", {L"zh-HK"}, {L"zh-CN", L"en-US"}, L"zh-CN"},  // zh-TW not offered: its chain
      {L"auto", {L"fr-FR"}, {L"zh-CN"}, L"zh-CN"},
      {L"zh-TW", {}, {L"zh-CN", L"en-US"}, L"zh-CN"},
      {L"ja-JP", {L"ja-JP"}, all, L"zh-CN"},             // unknown tag: the default
      {L"english", {}, all, L"zh-CN"},
      {L"zh-CN;en-US", {}, all, L"zh-CN"},
  };
  for (const auto& c : cases) {
    std::wstring preferred = c.preferred.empty() ? L"-" : c.preferred.front();
    SCOPED_TRACE(testing::Message() << "setting '" << std::string(c.setting, c.setting + wcslen(c.setting))
                                    << "', first preferred " << std::string(preferred.begin(), preferred.end()));
    EXPECT_EQ(ketra::ResolveUiLanguage(c.setting, c.preferred, c.offered), c.expected);
  }
}

TEST(UiLanguage, ChainsEndAtTheDefault) {
  EXPECT_EQ(ketra::UiLanguageChain(L"zh-TW"), (Tags{L"zh-TW", L"zh-CN"}));
  EXPECT_EQ(ketra::UiLanguageChain(L"en-US"), (Tags{L"en-US", L"zh-CN"}));
  EXPECT_EQ(ketra::UiLanguageChain(L"zh-CN"), (Tags{L"zh-CN"}));
}

TEST(UiLanguage, RecordedValuesAreTakenOnlyAsTheHostSpellsThem) {
  for (const std::wstring& tag : ketra::HostUiLanguages()) EXPECT_TRUE(ketra::IsHostUiLanguage(tag));
  for (const wchar_t* bad : {L"", L"auto", L"en-us", L"zh-CN ", L"fr-FR", L"zh-CN\\..\\x"})
    EXPECT_FALSE(ketra::IsHostUiLanguage(bad));
}

TEST(UiLanguage, TheUsersLanguagesAreReadFromTheSystem) {
  // Whatever the prefix's language is, the system gives at least one name.
  Tags preferred = ketra::UserPreferredUiLanguages();
  ASSERT_FALSE(preferred.empty());
  for (const std::wstring& tag : preferred) EXPECT_NE(tag.find(L'-'), std::wstring::npos);
}

TEST(UiText, EachLanguageHasItsOwnText) {
  LanguageGuard guard;
  const struct {
    const wchar_t* language;
    const wchar_t* close_question;
  } cases[] = {
      {L"zh-CN", L"您确定要退出安装程序？"},
      {L"en-US", L"Are you sure you want to quit Setup?"},
      {L"zh-TW", L"您確定要結束安裝程式？"},
  };
  for (const auto& c : cases) {
    ketra::SetCurrentUiLanguage(c.language);
    EXPECT_EQ(ketra::UiText(IDS_CLOSE_QUESTION), c.close_question);
  }
  ketra::SetCurrentUiLanguage(L"en-US");
  EXPECT_EQ(ketra::UiTextWith(IDS_UNINSTALL_CONFIRM, L"100% Calendar %d"),
            L"Are you sure you want to completely remove 100% Calendar %d and all of its components?");
}

TEST(UiText, ATextMissingFromALanguageComesFromTheNextOfItsChain) {
  HMODULE self = GetModuleHandleW(nullptr);
  // In en-US's block but not at this id: the slot is empty.
  EXPECT_EQ(ketra::UiTextIn(self, 4000, ketra::UiLanguageChain(L"en-US")), L"仅简体");
  EXPECT_EQ(ketra::UiTextIn(self, 4001, ketra::UiLanguageChain(L"en-US")), L"English");
  // zh-TW has no block of these ids at all.
  EXPECT_EQ(ketra::UiTextIn(self, 4001, ketra::UiLanguageChain(L"zh-TW")), L"简体");
  EXPECT_EQ(ketra::UiTextIn(self, 4002, ketra::UiLanguageChain(L"en-US")), L"");
  // The thread's UI language plays no part.
  LANGID before = GetThreadUILanguage();
  SetThreadUILanguage(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  EXPECT_EQ(ketra::UiTextIn(self, 4001, ketra::UiLanguageChain(L"en-US")), L"English");
  SetThreadUILanguage(before);
}

TEST(UiText, BlockParserStopsAtTheBlocksEnd) {
  // Strings 0 "ab", 1 empty, 2 "c", then the block ends.
  const WORD block[] = {2, L'a', L'b', 0, 1, L'c'};
  std::wstring text;
  ASSERT_TRUE(ketra::StringFromBlock(block, sizeof block, 0, &text));
  EXPECT_EQ(text, L"ab");
  EXPECT_FALSE(ketra::StringFromBlock(block, sizeof block, 1, &text));
  ASSERT_TRUE(ketra::StringFromBlock(block, sizeof block, 2, &text));
  EXPECT_EQ(text, L"c");
  EXPECT_FALSE(ketra::StringFromBlock(block, sizeof block, 3, &text));
  // A count past the end is not read beyond it.
  const WORD cut[] = {5, L'x', L'y'};
  EXPECT_FALSE(ketra::StringFromBlock(cut, sizeof cut, 0, &text));
  EXPECT_FALSE(ketra::StringFromBlock(block, 3, 0, &text));  // an odd size, one unit short
}

}  // namespace
