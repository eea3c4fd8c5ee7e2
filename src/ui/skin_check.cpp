#include "ui/skin_check.h"

#include <cctype>
#include <vector>

#include "base/text.h"
#include "ui/builder.h"
#include "ui/svg_parse.h"
#include "ui/zip_reader.h"

namespace ketra::ui {
namespace {

bool EndsWith(const std::string& name, const char* ext) {
  size_t n = std::char_traits<char>::length(ext);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
  return true;
}

}  // namespace

bool CheckSkinArchive(ZipReader& zip, std::string* why) {
  std::string dummy;
  if (!why) why = &dummy;
  LayoutBudget budget;  // one for the whole skin
  std::vector<uint8_t> bytes;
  for (const std::string& name : zip.Names()) {
    if (!name.empty() && name.back() == '/') continue;  // a folder
    if (!zip.Read(name, bytes)) {
      *why = zip.error();
      return false;
    }
    std::string reason;
    if (EndsWith(name, ".svg")) {
      SvgDocument doc;
      if (!ParseSvg(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &doc, &reason)) {
        *why = name + ": " + reason;
        return false;
      }
    } else if (EndsWith(name, ".xml")) {
      if (!CDialogBuilder::CheckLayout(Utf8ToWide(name), budget, &reason)) {
        *why = name + ": " + reason;
        return false;
      }
    }
  }
  return true;
}

}  // namespace ketra::ui
