#include "ui/font_fallback.h"

#include "base/scoped_handle.h"

namespace ketra::ui {

bool FontHasGlyphs(HDC dc, const std::wstring& text) {
  std::wstring drawn;
  for (wchar_t c : text)
    if (c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0x7F) drawn += c;
  if (drawn.empty()) return true;
  std::vector<WORD> glyphs(drawn.size());
  if (GetGlyphIndicesW(dc, drawn.c_str(), int(drawn.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
    return true;  // nothing known: keep the face the skin chose
  for (WORD g : glyphs)
    if (g == 0xFFFF) return false;
  return true;
}

const std::vector<std::wstring>& SystemFallbackFaces() {
  static const std::vector<std::wstring> kFaces = {
      L"Microsoft YaHei UI", L"Microsoft YaHei", L"Microsoft JhengHei UI", L"Microsoft JhengHei", L"SimSun",
      L"PMingLiU",           L"Segoe UI",        L"Tahoma",                L"Arial Unicode MS",   L"Arial",
      L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback",  L"DejaVu Sans"};
  return kFaces;
}

int FirstFaceWithGlyphs(HDC dc, const LOGFONTW& base, const std::vector<std::wstring>& faces,
                        const std::wstring& text) {
  for (size_t i = 0; i < faces.size(); ++i) {
    LOGFONTW lf = base;
    lstrcpynW(lf.lfFaceName, faces[i].c_str(), LF_FACESIZE);
    UniqueGdiObject<HFONT> font(CreateFontIndirectW(&lf));
    if (!font) continue;
    HGDIOBJ old = SelectObject(dc, font.Get());
    bool has = FontHasGlyphs(dc, text);
    SelectObject(dc, old);
    if (has) return int(i);
  }
  return -1;
}

}  // namespace ketra::ui
