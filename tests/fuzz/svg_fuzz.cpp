// Fuzz target: the SVG parser of the skin's pictures (ui/svg_parse.h). Any
// input must end promptly in a document or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/svg_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ketra::ui::SvgDocument doc;
  std::string why;
  if (ketra::ui::ParseSvg(reinterpret_cast<const char*>(data), size, &doc, &why)) {
    // What the renderer relies on: a finite size within the limits.
    if (!(doc.width > 0 && doc.width <= ketra::ui::kSvgMaxSize && doc.height > 0 &&
          doc.height <= ketra::ui::kSvgMaxSize && doc.view_w > 0 && doc.view_h > 0))
      __builtin_trap();
    for (const auto& s : doc.shapes)
      if (!(s.fill_opacity >= 0 && s.fill_opacity <= 1 && s.stroke_opacity >= 0 && s.stroke_opacity <= 1))
        __builtin_trap();
    for (const auto& g : doc.gradients)
      if (g.second.stops.size() < 2) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
