/*
 * Draws a subset of SVG into a premultiplied GDI+ bitmap: basic shapes, paths, linear gradients
 * and translations. RenderSvg parses the XML, settles the size, sets up a Graphics that works in
 * viewBox units and hands the root to Renderer. Its constructor gathers the gradients before
 * anything is drawn, so a shape may use one defined further down. Walk then goes through the tree
 * in document order, which is also the painting order, deriving each element's Style from its
 * parent's copy, building a GraphicsPath and passing it to Draw. Elements it doesn't know are
 * skipped, not treated as errors.
 */
#include "ui/svg.h"

#include <pugixml.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ketra::ui {
namespace {

// The end points are fractions of the painted shape's bounding box, so the defaults run from its
// left edge to its right.
struct Gradient {
  float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  std::vector<std::pair<float, Gdiplus::Color>> stops;
};

// A gradient id found by MakeBrush wins over the colour; an id that isn't known falls back to the
// colour held here.
struct Paint {
  bool none = true;
  Gdiplus::Color color;
  std::string gradient;  // id of a linearGradient
};

// Passed down by value, so a child's changes never reach its siblings. The tx and ty fields hold
// the sum of all translations from the root down.
struct Style {
  Paint fill{false, Gdiplus::Color(255, 0, 0, 0), {}};
  Paint stroke;
  float stroke_width = 1;
  float opacity = 1, fill_opacity = 1, stroke_opacity = 1;
  bool round = false;
  float tx = 0, ty = 0;
};

// Text after the number is ignored except a percent sign: "12px" gives 12 and "50%" gives 0.5.
// pugixml returns an empty string for a missing attribute, so that case takes the fallback too.
float Num(const char* s, float fallback = 0) {
  if (!s || !*s) return fallback;
  char* end = nullptr;
  float v = std::strtof(s, &end);
  if (end == s) return fallback;
  if (*end == '%') v /= 100;
  return v;
}

// On failure the output is left untouched, and callers rely on this to keep the colour they had.
bool ParseColor(std::string v, Gdiplus::Color* out) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.erase(0, 1);
  static const std::map<std::string, unsigned> kNames = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000},
      {"blue", 0x0000FF},  {"gray", 0x808080},  {"grey", 0x808080}, {"transparent", 0}};
  unsigned rgb = 0;
  if (v.size() == 4 && v[0] == '#') {
    unsigned x = std::strtoul(v.c_str() + 1, nullptr, 16);
    // Each hex digit is doubled: "#1a8" becomes 0x110000 + 0xAA00 + 0x88 = 0x11AA88.
    rgb = ((x >> 8 & 0xF) * 0x110000) | ((x >> 4 & 0xF) * 0x1100) | ((x & 0xF) * 0x11);
  } else if (v.size() == 7 && v[0] == '#') {
    rgb = std::strtoul(v.c_str() + 1, nullptr, 16);
  } else if (v.compare(0, 4, "rgb(") == 0) {
    int r = 0, g = 0, b = 0;
    if (std::sscanf(v.c_str(), "rgb(%d,%d,%d)", &r, &g, &b) != 3) return false;
    rgb = (unsigned(r & 255) << 16) | (unsigned(g & 255) << 8) | unsigned(b & 255);
  } else {
    auto it = kNames.find(v);
    if (it == kNames.end()) return false;
    // The table holds no alpha, so without this case the name would come out as opaque black.
    if (v == "transparent") {
      *out = Gdiplus::Color(0, 0, 0, 0);
      return true;
    }
    rgb = it->second;
  }
  *out = Gdiplus::Color(255, BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb));
  return true;
}

// A value that isn't understood leaves the inherited paint as it was.
void SetPaint(Paint& p, const std::string& v) {
  if (v == "none") {
    p.none = true;
  } else if (v.compare(0, 5, "url(#") == 0) {
    p.none = false;
    // For "url(#a)" the bracket is at 6, so one character is taken. Without a bracket the count is
    // huge and substr stops at the end of the text.
    p.gradient = v.substr(5, v.find(')') - 5);
  } else if (ParseColor(v, &p.color)) {
    p.none = false;
    p.gradient.clear();
  }
}

void Apply(Style& s, const std::string& name, const std::string& v) {
  if (name == "fill") SetPaint(s.fill, v);
  else if (name == "stroke") SetPaint(s.stroke, v);
  else if (name == "stroke-width") s.stroke_width = Num(v.c_str(), 1);
  else if (name == "opacity") s.opacity *= Num(v.c_str(), 1);
  else if (name == "fill-opacity") s.fill_opacity = Num(v.c_str(), 1);
  else if (name == "stroke-opacity") s.stroke_opacity = Num(v.c_str(), 1);
  else if (name == "stroke-linecap" || name == "stroke-linejoin") s.round = s.round || v == "round";
  else if (name == "transform") {
    float x = 0, y = 0;
    // One number is enough: "translate(4)" leaves y at 0. The offsets add to those of the
    // enclosing groups.
    if (std::sscanf(v.c_str(), "translate(%f%*[ ,]%f)", &x, &y) >= 1) {
      s.tx += x;
      s.ty += y;
    }
  }
}

Style Inherit(const Style& parent, pugi::xml_node n) {
  Style s = parent;
  s.opacity = parent.opacity;  // group opacity multiplies down
  // Geometry attributes pass through here as well and Apply ignores them. The style attribute is
  // read afterwards, so its declarations override plain attributes of the same name.
  for (pugi::xml_attribute a : n.attributes()) Apply(s, a.name(), a.value());
  std::string style = n.attribute("style").value();
  size_t pos = 0;
  while (pos < style.size()) {
    size_t semi = style.find(';', pos);
    if (semi == std::string::npos) semi = style.size();
    std::string decl = style.substr(pos, semi - pos);
    size_t colon = decl.find(':');
    if (colon != std::string::npos) {
      std::string k = decl.substr(0, colon), v = decl.substr(colon + 1);
      while (!k.empty() && std::isspace(static_cast<unsigned char>(k.front()))) k.erase(0, 1);
      while (!k.empty() && std::isspace(static_cast<unsigned char>(k.back()))) k.pop_back();
      Apply(s, k, v);
    }
    pos = semi + 1;
  }
  return s;
}

// Path data tokenizer: commands and numbers.
class PathData {
 public:
  // Keeps only the pointer, so the text must outlive this object.
  explicit PathData(const char* d) : p_(d) {}
  bool Done() {
    Skip();
    return !*p_;
  }
  // Tells further arguments of the current command from a new command letter; it also ends the
  // point list of a polygon.
  bool NextIsNumber() {
    Skip();
    return *p_ && (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.');
  }
  char Command() {
    Skip();
    return *p_ ? *p_++ : 0;
  }
  // strtof stops where a number can't go on, so "10-5" reads as 10 and -5 without a separator. On
  // failure one character is stepped over, so a stray '-' can't hold up the point loop in Walk.
  float Number() {
    Skip();
    char* end = nullptr;
    float v = std::strtof(p_, &end);
    if (end == p_) {
      bad_ = true;
      if (*p_) ++p_;
      return 0;
    }
    p_ = end;
    return v;
  }
  bool bad() const { return bad_; }

 private:
  void Skip() {
    while (*p_ && (std::isspace(static_cast<unsigned char>(*p_)) || *p_ == ',')) ++p_;
  }
  const char* p_;
  bool bad_ = false;
};

void BuildPath(const char* d, Gdiplus::GraphicsPath& path) {
  PathData pd(d);
  float x = 0, y = 0, sx = 0, sy = 0, cx = 0, cy = 0;  // current, subpath start, last control
  char cmd = 0, last = 0;
  while (!pd.Done() && !pd.bad()) {
    // A number here repeats the previous command: "L 1 2 3 4" draws two lines. With no command
    // yet, cmd is 0 and the switch ends the path.
    if (!pd.NextIsNumber()) cmd = pd.Command();
    else if (cmd == 'M') cmd = 'L';  // implicit lineto after moveto
    else if (cmd == 'm') cmd = 'l';
    bool rel = std::islower(static_cast<unsigned char>(cmd));
    // Fixed before any argument is read, so all points of a relative curve count from the start of
    // the segment, not from each other.
    float ox = rel ? x : 0, oy = rel ? y : 0;
    switch (std::toupper(static_cast<unsigned char>(cmd))) {
      case 'M':
        x = ox + pd.Number();
        y = oy + pd.Number();
        // Without this GDI+ would join the new subpath to the previous one with a line.
        path.StartFigure();
        sx = x;
        sy = y;
        break;
      case 'L': {
        // Each declarator is evaluated in full before the next, so x is read before y. Two Number
        // calls within one argument list would have no fixed order.
        float nx = ox + pd.Number(), ny = oy + pd.Number();
        path.AddLine(x, y, nx, ny);
        x = nx;
        y = ny;
        break;
      }
      case 'H': {
        float nx = ox + pd.Number();
        path.AddLine(x, y, nx, y);
        x = nx;
        break;
      }
      case 'V': {
        float ny = oy + pd.Number();
        path.AddLine(x, y, x, ny);
        y = ny;
        break;
      }
      case 'C':
      case 'S': {
        float x1, y1;
        char up = char(std::toupper(static_cast<unsigned char>(cmd)));
        if (up == 'C') {
          x1 = ox + pd.Number();
          y1 = oy + pd.Number();
        } else {
          // The first control point mirrors the last one about the current point: at (10, 0) with
          // control (8, 4) it is (12, -4). The check on the last command matters because quadratic
          // curves store their control in the same cx and cy.
          bool smooth = last == 'C' || last == 'S';
          x1 = smooth ? 2 * x - cx : x;
          y1 = smooth ? 2 * y - cy : y;
        }
        float x2 = ox + pd.Number(), y2 = oy + pd.Number();
        float nx = ox + pd.Number(), ny = oy + pd.Number();
        path.AddBezier(x, y, x1, y1, x2, y2, nx, ny);
        cx = x2;
        cy = y2;
        x = nx;
        y = ny;
        break;
      }
      case 'Q':
      case 'T': {
        float qx, qy;
        char up = char(std::toupper(static_cast<unsigned char>(cmd)));
        if (up == 'Q') {
          qx = ox + pd.Number();
          qy = oy + pd.Number();
        } else {
          bool smooth = last == 'Q' || last == 'T';
          qx = smooth ? 2 * x - cx : x;
          qy = smooth ? 2 * y - cy : y;
        }
        float nx = ox + pd.Number(), ny = oy + pd.Number();
        // A quadratic curve as the equivalent cubic one.
        path.AddBezier(x, y, x + 2.f / 3 * (qx - x), y + 2.f / 3 * (qy - y), nx + 2.f / 3 * (qx - nx),
                       ny + 2.f / 3 * (qy - ny), nx, ny);
        // The quadratic control point is kept, not the cubic ones derived from it, because a
        // following T mirrors this one.
        cx = qx;
        cy = qy;
        x = nx;
        y = ny;
        break;
      }
      case 'Z':
        path.CloseFigure();
        // A relative command after the close counts from the start of the subpath.
        x = sx;
        y = sy;
        break;
      default:
        return;  // arcs and unknown commands end the path here
    }
    last = char(std::toupper(static_cast<unsigned char>(cmd)));
  }
}

void AddRoundRect(Gdiplus::GraphicsPath& path, float x, float y, float w, float h, float rx, float ry) {
  // Radii stop at half the side: a width of 20 with rx 15 uses 10, so opposite corners meet
  // without overlapping.
  rx = std::fmin(rx, w / 2);
  ry = std::fmin(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    path.AddRectangle(Gdiplus::RectF(x, y, w, h));
    return;
  }
  // Only the corners are added; GDI+ links consecutive arcs with straight lines and CloseFigure
  // supplies the left side. Angles run clockwise from the positive x axis.
  path.AddArc(x, y, 2 * rx, 2 * ry, 180, 90);
  path.AddArc(x + w - 2 * rx, y, 2 * rx, 2 * ry, 270, 90);
  path.AddArc(x + w - 2 * rx, y + h - 2 * ry, 2 * rx, 2 * ry, 0, 90);
  path.AddArc(x, y + h - 2 * ry, 2 * rx, 2 * ry, 90, 90);
  path.CloseFigure();
}

class Renderer {
 public:
  Renderer(Gdiplus::Graphics& g, pugi::xml_node root) : g_(g) {
    for (pugi::xpath_node xn : root.select_nodes("//linearGradient")) {
      pugi::xml_node n = xn.node();
      Gradient gr;
      gr.x1 = Num(n.attribute("x1").value(), 0);
      gr.y1 = Num(n.attribute("y1").value(), 0);
      gr.x2 = Num(n.attribute("x2").value(), 1);
      gr.y2 = Num(n.attribute("y2").value(), 0);
      for (pugi::xml_node stop : n.children("stop")) {
        Gdiplus::Color c(255, 0, 0, 0);
        std::string sc = stop.attribute("stop-color").value();
        std::string style = stop.attribute("style").value();
        size_t at = style.find("stop-color:");
        // "stop-color:" has 11 characters. In "stop-color:#fff;" the semicolon is at 15, so 15 - 0
        // - 11 = 4 characters are taken; without one the rest of the text is used.
        if (at != std::string::npos) sc = style.substr(at + 11, style.find(';', at) - at - 11);
        ParseColor(sc, &c);
        float op = Num(stop.attribute("stop-opacity").value(), 1);
        gr.stops.push_back({Num(stop.attribute("offset").value(), 0),
                            Gdiplus::Color(BYTE(c.GetA() * op), c.GetR(), c.GetG(), c.GetB())});
      }
      // With fewer than two stops the gradient isn't stored, and shapes naming it get their plain
      // colour.
      if (gr.stops.size() >= 2) gradients_[n.attribute("id").value()] = gr;
    }
  }

  void Walk(pugi::xml_node parent, const Style& inherited) {
    for (pugi::xml_node n : parent.children()) {
      std::string tag = n.name();
      if (tag == "defs" || tag == "linearGradient" || tag == "title" || tag == "desc") continue;
      Style s = Inherit(inherited, n);
      if (tag == "g") {
        Walk(n, s);
        continue;
      }
      Gdiplus::GraphicsPath path;
      auto f = [&](const char* a, float d = 0) { return Num(n.attribute(a).value(), d); };
      if (tag == "rect") {
        float rx = f("rx", -1), ry = f("ry", -1);
        // -1 marks a missing radius, which copies the other one: rx 4 alone gives 4 by 4. If both
        // are missing, both become 0 and the corners are square.
        if (rx < 0) rx = ry;
        if (ry < 0) ry = rx;
        AddRoundRect(path, f("x"), f("y"), f("width"), f("height"), std::fmax(rx, 0), std::fmax(ry, 0));
      } else if (tag == "circle") {
        float r = f("r");
        path.AddEllipse(f("cx") - r, f("cy") - r, 2 * r, 2 * r);
      } else if (tag == "ellipse") {
        path.AddEllipse(f("cx") - f("rx"), f("cy") - f("ry"), 2 * f("rx"), 2 * f("ry"));
      } else if (tag == "line") {
        path.AddLine(f("x1"), f("y1"), f("x2"), f("y2"));
        // A line encloses no area, yet the inherited fill is black by default. Only this element's
        // copy of the style changes.
        s.fill.none = true;
      } else if (tag == "polyline" || tag == "polygon") {
        PathData pd(n.attribute("points").value());
        std::vector<Gdiplus::PointF> pts;
        while (pd.NextIsNumber()) {
          float px = pd.Number(), py = pd.Number();
          pts.emplace_back(px, py);
        }
        if (pts.size() >= 2) path.AddLines(pts.data(), INT(pts.size()));
        if (tag == "polygon") path.CloseFigure();
      } else if (tag == "path") {
        BuildPath(n.attribute("d").value(), path);
      } else {
        continue;
      }
      Draw(path, s);
    }
  }

 private:
  Gdiplus::Color Fade(Gdiplus::Color c, float op) {
    // Opacity is clamped before scaling, so the result fits a byte: 255 at 0.5 is 127.5, rounded
    // to 128.
    return Gdiplus::Color(BYTE(std::lround(c.GetA() * std::fmin(std::fmax(op, 0.f), 1.f))), c.GetR(), c.GetG(), c.GetB());
  }

  std::unique_ptr<Gdiplus::Brush> MakeBrush(const Paint& p, float op, Gdiplus::GraphicsPath& path) {
    auto it = p.gradient.empty() ? gradients_.end() : gradients_.find(p.gradient);
    if (it == gradients_.end()) return std::make_unique<Gdiplus::SolidBrush>(Fade(p.color, op));
    Gdiplus::RectF b;
    // The gradient is placed by the path's bounds, so the path must already be translated when
    // this is called.
    path.GetBounds(&b);
    const Gradient& gr = it->second;
    Gdiplus::PointF a(b.X + gr.x1 * b.Width, b.Y + gr.y1 * b.Height), z(b.X + gr.x2 * b.Width, b.Y + gr.y2 * b.Height);
    // GDI+ can't build a gradient of no length, so coinciding ends are moved slightly apart.
    if (a.X == z.X && a.Y == z.Y) z.Y += 0.01f;
    auto brush = std::make_unique<Gdiplus::LinearGradientBrush>(a, z, Fade(gr.stops.front().second, op),
                                                                Fade(gr.stops.back().second, op));
    std::vector<Gdiplus::Color> colors;
    std::vector<Gdiplus::REAL> offsets;
    for (auto& st : gr.stops) {
      colors.push_back(Fade(st.second, op));
      offsets.push_back(std::fmin(std::fmax(st.first, 0.f), 1.f));
    }
    // SetInterpolationColors requires the first position to be 0 and the last to be 1.
    offsets.front() = 0;
    offsets.back() = 1;
    brush->SetInterpolationColors(colors.data(), offsets.data(), INT(colors.size()));
    // Mirrored tiling keeps pixels just beyond an end close to that end's colour, where plain
    // tiling would jump to the opposite one.
    brush->SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    return brush;
  }

  void Draw(Gdiplus::GraphicsPath& path, const Style& s) {
    Gdiplus::Matrix m;
    m.Translate(s.tx, s.ty);
    // Changes the caller's path in place, before either brush is made. Filling comes first so the
    // stroke lies over the fill's edge.
    path.Transform(&m);
    if (!s.fill.none) {
      auto brush = MakeBrush(s.fill, s.opacity * s.fill_opacity, path);
      g_.FillPath(brush.get(), &path);
    }
    // GDI+ draws a pen of width 0 as a thin line, so a zero width has to be skipped here.
    if (!s.stroke.none && s.stroke_width > 0) {
      auto brush = MakeBrush(s.stroke, s.opacity * s.stroke_opacity, path);
      Gdiplus::Pen pen(brush.get(), s.stroke_width);
      if (s.round) {
        pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
        pen.SetLineJoin(Gdiplus::LineJoinRound);
      }
      g_.DrawPath(&pen, &path);
    }
  }

  Gdiplus::Graphics& g_;
  std::map<std::string, Gradient> gradients_;
};

}  // namespace

// Returns null on failure with a reason in *error, a string literal that needs no freeing. On
// success *error isn't written.
std::unique_ptr<Gdiplus::Bitmap> RenderSvg(const char* text, size_t size, double scale, const char** error) {
  const char* dummy;
  if (!error) error = &dummy;
  pugi::xml_document doc;
  if (!doc.load_buffer(text, size)) {
    *error = "malformed XML";
    return nullptr;
  }
  pugi::xml_node svg = doc.child("svg");
  if (!svg) {
    *error = "no <svg> element";
    return nullptr;
  }
  float vx = 0, vy = 0, vw = 0, vh = 0;
  bool has_view = std::sscanf(svg.attribute("viewBox").value(), "%f%*[ ,]%f%*[ ,]%f%*[ ,]%f", &vx, &vy, &vw, &vh) == 4;
  // A missing width or height comes from the viewBox, and a missing viewBox below from the width
  // and height; without either the size check fails.
  float w = Num(svg.attribute("width").value(), has_view ? vw : 0);
  float h = Num(svg.attribute("height").value(), has_view ? vh : 0);
  if (!has_view) {
    vw = w;
    vh = h;
  }
  if (w <= 0 || h <= 0 || vw <= 0 || vh <= 0 || w > 8192 || h > 8192 || scale <= 0 || scale > 8) {
    *error = "no usable size";
    return nullptr;
  }
  int pw = int(std::lround(w * scale)), ph = int(std::lround(h * scale));
  auto bmp = std::make_unique<Gdiplus::Bitmap>(pw < 1 ? 1 : pw, ph < 1 ? 1 : ph, PixelFormat32bppPARGB);
  if (bmp->GetLastStatus() != Gdiplus::Ok) {
    *error = "no bitmap";
    return nullptr;
  }
  Gdiplus::Graphics g(bmp.get());
  g.Clear(Gdiplus::Color(0, 0, 0, 0));
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  // Uses the rounded pixel size, not the scale, so the drawing fills the bitmap exactly: a width
  // of 15 at 1.25 is 18.75, rounded to 19, and the factor is 19/15.
  g.ScaleTransform(Gdiplus::REAL(pw / vw), Gdiplus::REAL(ph / vh));
  // GDI+ prepends by default, so this shift applies before the scaling and is in viewBox units,
  // bringing the viewBox origin to pixel 0.
  g.TranslateTransform(-vx, -vy);
  Renderer r(g, svg);
  // The root element's own attributes are applied too, so a fill set on it reaches all its
  // children.
  r.Walk(svg, Inherit(Style{}, svg));
  return bmp;
}

}  // namespace ketra::ui
