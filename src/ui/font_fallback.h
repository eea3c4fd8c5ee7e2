#pragma once
// Fonts that have the glyphs of the text drawn. A face the skin names may be
// missing on a system, or present without the script of the text (a Latin
// face and a Chinese product name); the system's substitute then draws empty
// boxes. The text is checked against the font actually selected
// (GetGlyphIndicesW) and, where it falls short, another face is taken.
#include <windows.h>

#include <string>
#include <vector>

namespace ketra::ui {

// Whether the font selected into `dc` has a glyph for every character of the
// text that draws one (control characters and lone surrogate halves aside).
bool FontHasGlyphs(HDC dc, const std::wstring& text);

// Faces tried after the skin's own, in this order: the system UI faces of
// the languages the host speaks, then faces that Wine prefixes commonly have.
const std::vector<std::wstring>& SystemFallbackFaces();

// The index of the first face of `faces` that, made as `base` with that face
// name, has the glyphs of `text`; -1 when none has them.
int FirstFaceWithGlyphs(HDC dc, const LOGFONTW& base, const std::vector<std::wstring>& faces,
                        const std::wstring& text);

}  // namespace ketra::ui
