#include "ui/svg_parse.h"

#include <pugixml.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ketra::ui {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One number of the SVG grammar at p, advancing p past it. Not "inf", "nan"
// or hex, which strtod would take: their floats reach GDI+ and byte casts as
// undefined values.
bool ReadNumber(const char*& p, float* out) {
  const char* s = p;
  if (*s == '+' || *s == '-') ++s;
  const char* digits = s;
  while (IsDigit(*s)) ++s;
  bool whole = s > digits, fraction = false;
  if (*s == '.') {
    const char* f = s + 1;
    while (IsDigit(*f)) ++f;
    fraction = f > s + 1;
    if (fraction || whole) s = f;
  }
  if (!whole && !fraction) return false;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      s = e;
    }
  }
  double v = std::strtod(std::string(p, s).c_str(), nullptr);
  if (!std::isfinite(v) || std::fabs(v) > kSvgMaxMagnitude) return false;
  *out = float(v);
  p = s;
  return true;
}

// An attribute's number ("12", "12px", "50%"); the fallback when there is none.
float Num(const char* s, float fallback = 0, bool* invalid = nullptr) {
  if (!s || !*s) return fallback;
  while (IsSpace(*s)) ++s;
  float v = 0;
  if (!ReadNumber(s, &v)) {
    if (invalid) *invalid = true;
    return fallback;
  }
  if (*s == '%') v /= 100;
  return v;
}

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

std::string Trim(std::string v) {
  while (!v.empty() && IsSpace(v.back())) v.pop_back();
  size_t i = 0;
  while (i < v.size() && IsSpace(v[i])) ++i;
  return v.substr(i);
}

bool ParseColor(std::string v, uint32_t* out) {
  v = Trim(v);
  static const std::map<std::string, unsigned> kNames = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000},
      {"blue", 0x0000FF},  {"gray", 0x808080},  {"grey", 0x808080}, {"transparent", 0}};
  unsigned long rgb = 0;
  if (v.size() == 4 && v[0] == '#') {
    unsigned long x = std::strtoul(v.c_str() + 1, nullptr, 16);
    rgb = ((x >> 8 & 0xF) * 0x110000) | ((x >> 4 & 0xF) * 0x1100) | ((x & 0xF) * 0x11);
  } else if (v.size() == 7 && v[0] == '#') {
    rgb = std::strtoul(v.c_str() + 1, nullptr, 16) & 0xFFFFFF;
  } else if (v.compare(0, 4, "rgb(") == 0) {
    // strtol rather than sscanf's %d: an overlong component is clamped, not undefined.
    const char* p = v.c_str() + 4;
    long c[3];
    for (int i = 0; i < 3; ++i) {
      char* end = nullptr;
      c[i] = std::strtol(p, &end, 10);
      if (end == p) return false;
      p = end;
      while (IsSpace(*p)) ++p;
      if (*p != (i < 2 ? ',' : ')')) return false;
      ++p;
    }
    rgb = (unsigned long)(c[0] & 255) << 16 | (unsigned long)(c[1] & 255) << 8 | (unsigned long)(c[2] & 255);
  } else {
    auto it = kNames.find(v);
    if (it == kNames.end()) return false;
    if (v == "transparent") {
      *out = 0;
      return true;
    }
    rgb = it->second;
  }
  *out = 0xFF000000u | uint32_t(rgb);
  return true;
}

struct Style {
  SvgPaint fill{false, 0xFF000000, {}};
  SvgPaint stroke;
  float stroke_width = 1;
  float opacity = 1, fill_opacity = 1, stroke_opacity = 1;
  bool round = false;
  float tx = 0, ty = 0;
};

void SetPaint(SvgPaint& p, const std::string& v) {
  if (v == "none") {
    p.none = true;
  } else if (v.compare(0, 5, "url(#") == 0) {
    p.none = false;
    p.gradient = v.substr(5, v.find(')') - 5);
  } else if (ParseColor(v, &p.argb)) {
    p.none = false;
    p.gradient.clear();
  }
}

void Apply(Style& s, const std::string& name, const std::string& v) {
  if (name == "fill") SetPaint(s.fill, v);
  else if (name == "stroke") SetPaint(s.stroke, v);
  else if (name == "stroke-width") s.stroke_width = Num(v.c_str(), 1);
  else if (name == "opacity") s.opacity *= Clamp01(Num(v.c_str(), 1));
  else if (name == "fill-opacity") s.fill_opacity = Clamp01(Num(v.c_str(), 1));
  else if (name == "stroke-opacity") s.stroke_opacity = Clamp01(Num(v.c_str(), 1));
  else if (name == "stroke-linecap" || name == "stroke-linejoin") s.round = s.round || v == "round";
  else if (name == "transform" && v.compare(0, 10, "translate(") == 0) {
    const char* p = v.c_str() + 10;
    while (IsSpace(*p)) ++p;
    float x = 0, y = 0;
    if (!ReadNumber(p, &x)) return;
    const char* sep = p;
    while (*p == ' ' || *p == ',') ++p;
    if (p > sep) ReadNumber(p, &y);
    s.tx += x;
    s.ty += y;
  }
}

Style Inherit(const Style& parent, pugi::xml_node n) {
  Style s = parent;
  for (pugi::xml_attribute a : n.attributes()) Apply(s, a.name(), a.value());
  std::string style = n.attribute("style").value();
  size_t pos = 0;
  while (pos < style.size()) {
    size_t semi = style.find(';', pos);
    if (semi == std::string::npos) semi = style.size();
    std::string decl = style.substr(pos, semi - pos);
    size_t colon = decl.find(':');
    if (colon != std::string::npos) Apply(s, Trim(decl.substr(0, colon)), decl.substr(colon + 1));
    pos = semi + 1;
  }
  return s;
}

// Path data tokenizer: commands and numbers.
class PathData {
 public:
  explicit PathData(const char* d) : p_(d) {}
  bool Done() {
    Skip();
    return !*p_;
  }
  bool NextIsNumber() {
    Skip();
    return IsDigit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.';
  }
  char Command() {
    Skip();
    return *p_ ? *p_++ : 0;
  }
  float Number() {
    Skip();
    float v = 0;
    if (!ReadNumber(p_, &v)) bad_ = true;
    return v;
  }
  bool bad() const { return bad_; }

 private:
  void Skip() {
    while (IsSpace(*p_) || *p_ == ',') ++p_;
  }
  const char* p_;
  bool bad_ = false;
};

class Parser {
 public:
  explicit Parser(SvgDocument* doc) : doc_(doc) {}

  bool Walk(pugi::xml_node parent, const Style& inherited, int depth, bool draw) {
    if (depth > kSvgMaxDepth) return Fail("elements nested too deeply");
    for (pugi::xml_node n : parent.children()) {
      if (++elements_ > kSvgMaxElements) return Fail("too many elements");
      if (n.type() != pugi::node_element) continue;
      std::string tag = n.name();
      if (tag == "linearGradient") {
        if (!Gradient(n)) return false;
        continue;
      }
      if (tag == "title" || tag == "desc") continue;
      Style s = Inherit(inherited, n);
      if (tag == "g") {
        if (!Walk(n, s, depth + 1, draw)) return false;
        continue;
      }
      SvgShape shape;
      if (!Shape(tag, n, s, &shape)) {
        // Not drawn (defs, unknown elements): gradients inside still count.
        if (n.first_child() && !Walk(n, s, depth + 1, false)) return false;
        continue;
      }
      if (!error_.empty()) return false;
      if (draw) doc_->shapes.push_back(std::move(shape));
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  bool CountPoints(size_t n) {
    points_ += n;
    return points_ <= kSvgMaxPoints || Fail("too many path points");
  }

  bool Gradient(pugi::xml_node n) {
    SvgGradient gr;
    gr.x1 = Num(n.attribute("x1").value(), 0);
    gr.y1 = Num(n.attribute("y1").value(), 0);
    gr.x2 = Num(n.attribute("x2").value(), 1);
    gr.y2 = Num(n.attribute("y2").value(), 0);
    for (pugi::xml_node stop : n.children("stop")) {
      if (++elements_ > kSvgMaxElements) return Fail("too many elements");
      uint32_t c = 0xFF000000;
      std::string sc = stop.attribute("stop-color").value();
      std::string style = stop.attribute("style").value();
      size_t at = style.find("stop-color:");
      if (at != std::string::npos) sc = style.substr(at + 11, style.find(';', at) - at - 11);
      ParseColor(sc, &c);
      float op = Clamp01(Num(stop.attribute("stop-opacity").value(), 1));
      uint32_t alpha = uint32_t((c >> 24) * op);
      gr.stops.push_back({Num(stop.attribute("offset").value(), 0), (alpha << 24) | (c & 0xFFFFFF)});
    }
    if (gr.stops.size() >= 2) doc_->gradients[n.attribute("id").value()] = std::move(gr);
    return true;
  }

  // False when the element is no shape; a malformed one sets the error.
  bool Shape(const std::string& tag, pugi::xml_node n, const Style& s, SvgShape* out) {
    auto f = [&](const char* a, float d = 0) { return Num(n.attribute(a).value(), d); };
    out->fill = s.fill;
    out->stroke = s.stroke;
    out->stroke_width = s.stroke_width;
    out->fill_opacity = Clamp01(s.opacity * s.fill_opacity);
    out->stroke_opacity = Clamp01(s.opacity * s.stroke_opacity);
    out->round = s.round;
    out->tx = s.tx;
    out->ty = s.ty;
    if (tag == "rect") {
      float rx = f("rx", -1), ry = f("ry", -1);
      if (rx < 0) rx = ry;
      if (ry < 0) ry = rx;
      out->kind = SvgShape::kRect;
      float v[6] = {f("x"), f("y"), f("width"), f("height"), std::fmax(rx, 0.f), std::fmax(ry, 0.f)};
      std::memcpy(out->v, v, sizeof v);
    } else if (tag == "circle" || tag == "ellipse") {
      float rx = tag == "circle" ? f("r") : f("rx"), ry = tag == "circle" ? rx : f("ry");
      out->kind = SvgShape::kEllipse;
      float v[4] = {f("cx") - rx, f("cy") - ry, 2 * rx, 2 * ry};
      std::memcpy(out->v, v, sizeof v);
    } else if (tag == "line") {
      out->kind = SvgShape::kLines;
      out->points = {f("x1"), f("y1"), f("x2"), f("y2")};
      out->fill.none = true;
    } else if (tag == "polyline" || tag == "polygon") {
      out->kind = SvgShape::kLines;
      out->closed = tag == "polygon";
      PathData pd(n.attribute("points").value());
      while (pd.NextIsNumber()) {
        float px = pd.Number(), py = pd.Number();
        if (pd.bad()) break;  // the points up to a malformed one are drawn
        out->points.push_back(px);
        out->points.push_back(py);
        if (!CountPoints(1)) return true;
      }
    } else if (tag == "path") {
      out->kind = SvgShape::kPath;
      BuildPath(n.attribute("d").value(), out->segments);
    } else {
      return false;
    }
    return true;
  }

  void BuildPath(const char* d, std::vector<SvgSegment>& segs) {
    PathData pd(d);
    float x = 0, y = 0, sx = 0, sy = 0, cx = 0, cy = 0;  // current, subpath start, last control
    char cmd = 0, last = 0;
    while (!pd.Done()) {
      if (!pd.NextIsNumber()) {
        cmd = pd.Command();
      } else if (cmd == 0) {
        Fail("path data starts with a number");
        return;
      } else if (cmd == 'Z' || cmd == 'z') {
        // Z takes no numbers: repeating it would never move on.
        Fail("number after Z in path data");
        return;
      } else if (cmd == 'M') {
        cmd = 'L';  // implicit lineto after moveto
      } else if (cmd == 'm') {
        cmd = 'l';
      }
      bool rel = std::islower(static_cast<unsigned char>(cmd));
      float ox = rel ? x : 0, oy = rel ? y : 0;
      SvgSegment seg{};
      switch (std::toupper(static_cast<unsigned char>(cmd))) {
        case 'M':
          x = ox + pd.Number();
          y = oy + pd.Number();
          sx = x;
          sy = y;
          seg = {SvgSegment::kMove, {x, y}};
          break;
        case 'L': {
          float nx = ox + pd.Number(), ny = oy + pd.Number();
          seg = {SvgSegment::kLine, {x, y, nx, ny}};
          x = nx;
          y = ny;
          break;
        }
        case 'H': {
          float nx = ox + pd.Number();
          seg = {SvgSegment::kLine, {x, y, nx, y}};
          x = nx;
          break;
        }
        case 'V': {
          float ny = oy + pd.Number();
          seg = {SvgSegment::kLine, {x, y, x, ny}};
          y = ny;
          break;
        }
        case 'C':
        case 'S': {
          float x1, y1;
          if (std::toupper(static_cast<unsigned char>(cmd)) == 'C') {
            x1 = ox + pd.Number();
            y1 = oy + pd.Number();
          } else {
            bool smooth = last == 'C' || last == 'S';
            x1 = smooth ? 2 * x - cx : x;
            y1 = smooth ? 2 * y - cy : y;
          }
          float x2 = ox + pd.Number(), y2 = oy + pd.Number();
          float nx = ox + pd.Number(), ny = oy + pd.Number();
          seg = {SvgSegment::kCubic, {x, y, x1, y1, x2, y2, nx, ny}};
          cx = x2;
          cy = y2;
          x = nx;
          y = ny;
          break;
        }
        case 'Q':
        case 'T': {
          float qx, qy;
          if (std::toupper(static_cast<unsigned char>(cmd)) == 'Q') {
            qx = ox + pd.Number();
            qy = oy + pd.Number();
          } else {
            bool smooth = last == 'Q' || last == 'T';
            qx = smooth ? 2 * x - cx : x;
            qy = smooth ? 2 * y - cy : y;
          }
          float nx = ox + pd.Number(), ny = oy + pd.Number();
          // A quadratic curve as the equivalent cubic one.
          seg = {SvgSegment::kCubic,
                 {x, y, x + 2.f / 3 * (qx - x), y + 2.f / 3 * (qy - y), nx + 2.f / 3 * (qx - nx),
                  ny + 2.f / 3 * (qy - ny), nx, ny}};
          cx = qx;
          cy = qy;
          x = nx;
          y = ny;
          break;
        }
        case 'Z':
          seg = {SvgSegment::kClose, {}};
          x = sx;
          y = sy;
          break;
        default:
          return;  // arcs and unknown commands end the path here
      }
      if (pd.bad()) {
        Fail("malformed number in path data");
        return;
      }
      if (!CountPoints(1)) return;
      segs.push_back(seg);
      last = char(std::toupper(static_cast<unsigned char>(cmd)));
    }
  }

  SvgDocument* doc_;
  size_t elements_ = 0, points_ = 0;
  std::string error_;
};

// Four numbers apart by spaces or commas.
bool ParseViewBox(const char* p, float v[4]) {
  while (IsSpace(*p)) ++p;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      const char* sep = p;
      while (*p == ' ' || *p == ',' || IsSpace(*p)) ++p;
      if (p == sep) return false;
    }
    if (!ReadNumber(p, &v[i])) return false;
  }
  return true;
}

}  // namespace

bool ParseSvg(const char* text, size_t size, SvgDocument* doc, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  *doc = SvgDocument{};
  pugi::xml_document xml;
  if (!text || !xml.load_buffer(text, size)) {
    *error = "malformed XML";
    return false;
  }
  pugi::xml_node svg = xml.child("svg");
  if (!svg) {
    *error = "no <svg> element";
    return false;
  }
  float view[4] = {0, 0, 0, 0};
  bool has_view = ParseViewBox(svg.attribute("viewBox").value(), view);
  bool invalid = false;
  float w = Num(svg.attribute("width").value(), has_view ? view[2] : 0, &invalid);
  float h = Num(svg.attribute("height").value(), has_view ? view[3] : 0, &invalid);
  if (!has_view) {
    view[2] = w;
    view[3] = h;
  }
  if (invalid || !(w > 0 && h > 0 && w <= kSvgMaxSize && h <= kSvgMaxSize && view[2] > 0 && view[3] > 0)) {
    *error = "no usable size";
    return false;
  }
  doc->width = w;
  doc->height = h;
  doc->view_x = view[0];
  doc->view_y = view[1];
  doc->view_w = view[2];
  doc->view_h = view[3];
  Parser parser(doc);
  if (!parser.Walk(svg, Inherit(Style{}, svg), 1, true)) {
    *error = parser.error();
    doc->shapes.clear();
    return false;
  }
  return true;
}

}  // namespace ketra::ui
