#include "ui/svg.h"

#include <cmath>
#include <string>
#include <vector>

#include "ui/svg_parse.h"

namespace ketra::ui {
namespace {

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

void AddShape(Gdiplus::GraphicsPath& path, const SvgShape& s) {
  switch (s.kind) {
    case SvgShape::kRect:
      AddRoundRect(path, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]);
      break;
    case SvgShape::kEllipse:
      path.AddEllipse(s.v[0], s.v[1], s.v[2], s.v[3]);
      break;
    case SvgShape::kLines: {
      std::vector<Gdiplus::PointF> pts;
      for (size_t i = 0; i + 1 < s.points.size(); i += 2) pts.emplace_back(s.points[i], s.points[i + 1]);
      if (pts.size() >= 2) path.AddLines(pts.data(), INT(pts.size()));
      if (s.closed) path.CloseFigure();
      break;
    }
    case SvgShape::kPath:
      for (const SvgSegment& g : s.segments) {
        const float* p = g.p;
        switch (g.op) {
          case SvgSegment::kMove: path.StartFigure(); break;
          case SvgSegment::kLine: path.AddLine(p[0], p[1], p[2], p[3]); break;
          case SvgSegment::kCubic: path.AddBezier(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]); break;
          case SvgSegment::kClose: path.CloseFigure(); break;
        }
      }
      break;
  }
}

class Renderer {
 public:
  Renderer(Gdiplus::Graphics& g, const SvgDocument& doc) : g_(g), doc_(doc) {}

  void Draw(const SvgShape& s) {
    Gdiplus::GraphicsPath path;
    AddShape(path, s);
    Gdiplus::Matrix m;
    m.Translate(s.tx, s.ty);
    path.Transform(&m);
    if (!s.fill.none) {
      auto brush = MakeBrush(s.fill, s.fill_opacity, path);
      g_.FillPath(brush.get(), &path);
    }
    if (!s.stroke.none && s.stroke_width > 0) {
      auto brush = MakeBrush(s.stroke, s.stroke_opacity, path);
      Gdiplus::Pen pen(brush.get(), s.stroke_width);
      if (s.round) {
        pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
        pen.SetLineJoin(Gdiplus::LineJoinRound);
      }
      g_.DrawPath(&pen, &path);
    }
  }

 private:
  // op is 0..1 (the parser clamps it), so the alpha stays a byte.
  static Gdiplus::Color Fade(uint32_t argb, float op) {
    return Gdiplus::Color(BYTE(std::lround((argb >> 24) * op)), BYTE(argb >> 16), BYTE(argb >> 8), BYTE(argb));
  }

  std::unique_ptr<Gdiplus::Brush> MakeBrush(const SvgPaint& p, float op, Gdiplus::GraphicsPath& path) {
    auto it = p.gradient.empty() ? doc_.gradients.end() : doc_.gradients.find(p.gradient);
    if (it == doc_.gradients.end()) return std::make_unique<Gdiplus::SolidBrush>(Fade(p.argb, op));
    Gdiplus::RectF b;
    path.GetBounds(&b);
    const SvgGradient& gr = it->second;
    Gdiplus::PointF a(b.X + gr.x1 * b.Width, b.Y + gr.y1 * b.Height), z(b.X + gr.x2 * b.Width, b.Y + gr.y2 * b.Height);
    if (a.X == z.X && a.Y == z.Y) z.Y += 0.01f;
    auto brush = std::make_unique<Gdiplus::LinearGradientBrush>(a, z, Fade(gr.stops.front().second, op),
                                                                Fade(gr.stops.back().second, op));
    std::vector<Gdiplus::Color> colors;
    std::vector<Gdiplus::REAL> offsets;
    for (auto& st : gr.stops) {
      colors.push_back(Fade(st.second, op));
      offsets.push_back(std::fmin(std::fmax(st.first, 0.f), 1.f));
    }
    offsets.front() = 0;
    offsets.back() = 1;
    brush->SetInterpolationColors(colors.data(), offsets.data(), INT(colors.size()));
    brush->SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    return brush;
  }

  Gdiplus::Graphics& g_;
  const SvgDocument& doc_;
};

}  // namespace

std::unique_ptr<Gdiplus::Bitmap> RenderSvg(const char* text, size_t size, double scale, const char** error) {
  const char* dummy;
  if (!error) error = &dummy;
  // The reason must outlive this call: callers trace it afterwards.
  static thread_local std::string why;
  SvgDocument doc;
  if (!ParseSvg(text, size, &doc, &why)) {
    *error = why.c_str();
    return nullptr;
  }
  if (!(scale > 0 && scale <= 8)) {
    *error = "no usable size";
    return nullptr;
  }
  int pw = int(std::lround(doc.width * scale)), ph = int(std::lround(doc.height * scale));
  auto bmp = std::make_unique<Gdiplus::Bitmap>(pw < 1 ? 1 : pw, ph < 1 ? 1 : ph, PixelFormat32bppPARGB);
  if (bmp->GetLastStatus() != Gdiplus::Ok) {
    *error = "no bitmap";
    return nullptr;
  }
  Gdiplus::Graphics g(bmp.get());
  g.Clear(Gdiplus::Color(0, 0, 0, 0));
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  g.ScaleTransform(Gdiplus::REAL(pw / doc.view_w), Gdiplus::REAL(ph / doc.view_h));
  g.TranslateTransform(-doc.view_x, -doc.view_y);
  Renderer r(g, doc);
  for (const SvgShape& s : doc.shapes) r.Draw(s);
  return bmp;
}

}  // namespace ketra::ui
