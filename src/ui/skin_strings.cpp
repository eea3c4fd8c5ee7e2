#include "ui/skin_strings.h"

#include <pugixml.hpp>

#include <algorithm>

#include "base/text.h"
#include "ui/zip_reader.h"

namespace ketra::ui {
namespace {

constexpr char kTableFolder[] = "lang/";
constexpr char kTableExt[] = ".xml";

bool IdChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'.' ||
         c == L'-';
}

}  // namespace

bool SkinStrings::IsReference(const std::wstring& value, std::wstring* id) {
  if (value.size() < 4 || value.compare(0, 2, L"%{") != 0 || value.back() != L'}') return false;
  std::wstring inner = value.substr(2, value.size() - 3);
  if (!std::all_of(inner.begin(), inner.end(), IdChar)) return false;
  if (id) *id = inner;
  return true;
}

std::wstring SkinStrings::TableTag(const std::string& path) {
  std::string lower(path);
  for (char& c : lower) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  const size_t folder = sizeof(kTableFolder) - 1, ext = sizeof(kTableExt) - 1;
  if (lower.size() <= folder + ext || lower.compare(0, folder, kTableFolder) != 0 ||
      lower.compare(lower.size() - ext, ext, kTableExt) != 0)
    return L"";
  std::string tag = path.substr(folder, path.size() - folder - ext);
  if (tag.find('/') != std::string::npos || tag.find('\\') != std::string::npos) return L"";
  return Utf8ToWide(tag);
}

std::wstring SkinStrings::PictureVariant(const std::wstring& path, const std::wstring& tag) {
  if (tag.empty() || path.size() <= 6) return L"";
  const std::wstring_view head = std::wstring_view(path).substr(0, 6);
  if (!EqualIgnoringCase(head, L"image/") && !EqualIgnoringCase(head, L"image\\")) return L"";
  return path.substr(0, 6) + tag + L"/" + path.substr(6);
}

bool SkinStrings::Load(ZipReader& zip, const std::vector<std::wstring>& languages, std::string* why) {
  Clear();
  std::map<std::wstring, std::map<std::wstring, std::wstring>> tables;
  std::vector<uint8_t> bytes;
  for (const std::string& name : zip.Names()) {
    std::wstring tag = TableTag(name);
    if (tag.empty()) continue;
    auto fail = [&](const std::string& reason) {
      if (why) *why = name + ": " + reason;
      return false;
    };
    if (!zip.Read(name, bytes)) return fail(zip.error());
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) return fail(std::string("malformed: ") + r.description());
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "Strings") return fail("the root element is not <Strings>");
    std::map<std::wstring, std::wstring>& table = tables[tag];
    for (pugi::xml_node s : root.children("String")) {
      std::wstring id = Utf8ToWide(s.attribute("id").value());
      if (id.empty()) return fail("a <String> without an id");
      // The first of two texts for one id is kept, as a reader would expect.
      table.emplace(id, Utf8ToWide(s.child_value()));
    }
  }
  Set(std::move(tables), languages);
  return true;
}

void SkinStrings::Set(std::map<std::wstring, std::map<std::wstring, std::wstring>> tables,
                      const std::vector<std::wstring>& languages) {
  tables_ = std::move(tables);
  Arrange(languages);
}

void SkinStrings::Clear() {
  tables_.clear();
  order_.clear();
  language_.clear();
}

void SkinStrings::Arrange(const std::vector<std::wstring>& languages) {
  order_.clear();
  auto add = [&](const std::wstring& tag) {
    for (const auto& kv : tables_) {
      if (!EqualIgnoringCase(kv.first, tag)) continue;
      if (std::find(order_.begin(), order_.end(), kv.first) == order_.end()) order_.push_back(kv.first);
      return;
    }
  };
  for (const std::wstring& tag : languages) add(tag);
  for (const auto& kv : tables_) add(kv.first);
  language_ = !order_.empty() ? order_.front() : !languages.empty() ? languages.front() : std::wstring();
}

bool SkinStrings::Resolve(const std::wstring& id, std::wstring* text) const {
  for (const std::wstring& tag : order_) {
    const auto& table = tables_.at(tag);
    auto it = table.find(id);
    if (it == table.end()) continue;
    if (text) *text = it->second;
    return true;
  }
  return false;
}

bool SkinStrings::Apply(const std::wstring& value, std::wstring* shown) const {
  std::wstring id;
  *shown = value;
  if (!IsReference(value, &id)) return true;
  return Resolve(id, shown);
}

std::vector<std::wstring> SkinStrings::Tables() const {
  std::vector<std::wstring> tags;
  for (const auto& kv : tables_) tags.push_back(kv.first);
  return tags;
}

}  // namespace ketra::ui
