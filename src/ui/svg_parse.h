#pragma once
// The SVG subset of our pictures read into shapes, without drawing anything:
// no Windows here, so the parser is also built for the build machine (the
// skin fuzz test) and used to check a skin before its window is made.
//
// Supported: <svg> with width/height and viewBox (scale only, no
// preserveAspectRatio); <g> (inherits paint, transform="translate(x,y)" only);
// <rect> (x, y, width, height, rx, ry), <circle>, <ellipse>, <line>,
// <polyline>, <polygon>, <path> with the commands M L H V C S Q T Z in absolute
// and relative form (no arcs: an arc ends its path); paint attributes fill,
// stroke, stroke-width, opacity, fill-opacity, stroke-opacity,
// stroke-linecap/linejoin round, given as attributes or inside style="...";
// colours #rgb, #rrggbb, rgb(r,g,b), none and a few names; fill="url(#id)" of
// a <linearGradient> (x1 y1 x2 y2 in bounding box fractions or percent, two or
// more <stop>s with offset and stop-color / stop-opacity). Anything else is
// skipped.
//
// Numbers follow the SVG grammar (no "inf", "nan" or hex) and must be finite
// and within kSvgMaxMagnitude; opacities are clamped to 0..1. A document is
// refused when its size is missing, not a number or beyond kSvgMaxSize, when
// path data is malformed (a number where a command must come, as after Z),
// when elements nest deeper than kSvgMaxDepth, or when it holds more than
// kSvgMaxElements elements or kSvgMaxPoints path points.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ketra::ui {

constexpr int kSvgMaxDepth = 32;
constexpr size_t kSvgMaxElements = 20000;
constexpr size_t kSvgMaxPoints = 200000;
constexpr float kSvgMaxSize = 8192;  // width and height in pixels at 100 percent
constexpr float kSvgMaxMagnitude = 1e7f;

struct SvgPaint {
  bool none = true;
  uint32_t argb = 0xFF000000;
  std::string gradient;  // id of a linearGradient, when not empty
};

struct SvgGradient {
  float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  std::vector<std::pair<float, uint32_t>> stops;  // offset, ARGB with the stop's opacity applied
};

// One piece of a path: a move starts a figure at p[0],p[1]; a line runs from
// p[0],p[1] to p[2],p[3]; a cubic curve from p[0],p[1] through the control
// points p[2..5] to p[6],p[7]; a close closes the figure.
struct SvgSegment {
  enum Op : uint8_t { kMove, kLine, kCubic, kClose } op;
  float p[8];
};

struct SvgShape {
  enum Kind : uint8_t { kRect, kEllipse, kLines, kPath } kind = kPath;
  float v[6] = {};            // rect: x y w h rx ry; ellipse: cx cy rx ry
  std::vector<float> points;  // lines: x y pairs
  bool closed = false;        // lines: a polygon
  std::vector<SvgSegment> segments;
  SvgPaint fill, stroke;
  float stroke_width = 1;
  float fill_opacity = 1, stroke_opacity = 1;  // with the inherited opacity, 0..1
  bool round = false;
  float tx = 0, ty = 0;  // translation of the enclosing groups
};

struct SvgDocument {
  float width = 0, height = 0;                 // pixels at 100 percent
  float view_x = 0, view_y = 0, view_w = 0, view_h = 0;
  std::vector<SvgShape> shapes;                // in painting order
  std::map<std::string, SvgGradient> gradients;
};

// Reads the document; false, with a reason in *error, when it is refused.
bool ParseSvg(const char* text, size_t size, SvgDocument* doc, std::string* error);

}  // namespace ketra::ui
