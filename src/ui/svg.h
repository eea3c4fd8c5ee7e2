#pragma once
// Draws SVG pictures with GDI+: the subset that ui/svg_parse.h reads, each
// shape as a GDI+ path.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstddef>
#include <memory>

namespace ketra::ui {

// Renders the document at `scale` times its size in pixels. Null, with a
// reason in *error, when the document is refused (ui/svg_parse.h says when).
std::unique_ptr<Gdiplus::Bitmap> RenderSvg(const char* text, size_t size, double scale, const char** error);

}  // namespace ketra::ui
