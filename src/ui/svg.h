#pragma once
// A small SVG renderer on GDI+ paths, enough for flat interface art.
//
// Supported: <svg> with width/height and viewBox (scale only, no
// preserveAspectRatio); <g> (inherits paint, transform="translate(x,y)" only);
// <rect> (x, y, width, height, rx, ry), <circle>, <ellipse>, <line>,
// <polyline>, <polygon>, <path> with the commands M L H V C S Q T Z in absolute
// and relative form (no arcs); paint attributes fill, stroke, stroke-width,
// opacity, fill-opacity, stroke-opacity, stroke-linecap/linejoin round, given as
// attributes or inside style="..."; colours #rgb, #rrggbb, rgb(r,g,b), none and
// a few names; fill="url(#id)" of a <linearGradient> (x1 y1 x2 y2 in bounding
// box fractions or percent, two or more <stop>s with offset and stop-color /
// stop-opacity). Anything else is skipped.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstddef>
#include <memory>

namespace ketra::ui {

// Renders the document at `scale` times its size in pixels. Null, with a
// reason in *error, when the text is no SVG document.
std::unique_ptr<Gdiplus::Bitmap> RenderSvg(const char* text, size_t size, double scale, const char** error);

}  // namespace ketra::ui
