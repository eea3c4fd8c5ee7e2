#pragma once
// The skin's texts in several languages: string tables Lang/<tag>.xml of the
// skin archive,
//
//   <Strings>
//     <String id="install_button">Install now</String>
//   </Strings>
//
// and the language chain the program asks for (its choice first, then its
// fall-backs). A control's text, tooltip or accname whose whole value is
// "%{id}" takes that id's text: from the first language of the order below
// that has it. The order is the chain, then the skin's other tables (sorted
// by tag), so a skin that speaks one language speaks it whatever the chain.
// The skin's language (its font faces and Image/<tag>/ pictures) is the first
// of that order the skin has a table for; without tables, the chain's first.
#include <map>
#include <string>
#include <vector>

namespace ketra::ui {

class ZipReader;

class SkinStrings {
 public:
  // True, with the id, when a value is a reference "%{id}" (an id of letters,
  // digits, '_', '.' and '-'). No text of a skin written before references
  // has that form; "$name$" placeholders are left alone.
  static bool IsReference(const std::wstring& value, std::wstring* id);
  // The tag of a table's path ("Lang/en-US.xml" gives "en-US"), or "" when
  // the path is no table.
  static std::wstring TableTag(const std::string& path);
  // "Image/<tag>/..." for a picture "Image/...", or "" for any other path.
  static std::wstring PictureVariant(const std::wstring& path, const std::wstring& tag);

  // Reads every table of the archive. False, with the file and the reason in
  // *why, when one is malformed (not XML, root not <Strings>, a <String>
  // without id); then nothing is kept.
  bool Load(ZipReader& zip, const std::vector<std::wstring>& languages, std::string* why);
  // Tables given directly (tag to id to text), in place of an archive's.
  void Set(std::map<std::wstring, std::map<std::wstring, std::wstring>> tables,
           const std::vector<std::wstring>& languages);
  void Clear();

  // The id's text along the order; false when no table holds it.
  bool Resolve(const std::wstring& id, std::wstring* text) const;
  // A value as a control shows it: a reference resolved, anything else as it
  // is. False (value unchanged) for a reference no table resolves.
  bool Apply(const std::wstring& value, std::wstring* shown) const;
  const std::wstring& Language() const { return language_; }
  // The tags of the skin's tables, sorted.
  std::vector<std::wstring> Tables() const;
  // Tables in the order ids are looked up in.
  const std::vector<std::wstring>& Order() const { return order_; }

 private:
  void Arrange(const std::vector<std::wstring>& languages);

  std::map<std::wstring, std::map<std::wstring, std::wstring>> tables_;
  std::vector<std::wstring> order_;  // tags that have a table
  std::wstring language_;
};

}  // namespace ketra::ui
