// Window toolkit: skin archive reader, SVG pictures, layout builder, layout,
// hit-testing, button and option states, tab selection, picture variants by DPI,
// what screen readers see of a window and the events they hear.
#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/accessible.h"
#include "ui/builder.h"
#include "ui/control.h"
#include "ui/font_fallback.h"
#include "ui/paint_manager.h"
#include "ui/skin_check.h"
#include "ui/skin_strings.h"
#include "ui/svg.h"
#include "ui/svg_parse.h"
#include "ui/window.h"
#include "ui/zip_reader.h"

#include <ole2.h>
#include <oleauto.h>
// Interface ids as GUIDs: the import library's IID_IAccessible is not one.
#include <initguid.h>
#include <oleacc.h>

using namespace ketra::ui;

namespace {

// GDI+ for the whole test program, as the installer has it before its entry point.
struct GdiplusUp {
  // Filled by GdiplusStartup and handed back to GdiplusShutdown, which pairs the two over the
  // lifetime of the one global object declared with this type.
  ULONG_PTR token = 0;
  // Runs during static initialisation, before main and so before the first test. The tests read
  // pixels through Gdiplus::Bitmap, and those calls fail when GDI+ has not been started.
  GdiplusUp() {
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&token, &in, nullptr);
  }
  // Runs at program exit. Bitmaps and colours held by a test are locals and gone by then; a GDI+
  // object kept in another global would have no guaranteed order against this shutdown.
  ~GdiplusUp() { Gdiplus::GdiplusShutdown(token); }
} g_gdiplus;

// --- fixtures: ZIP archives and pictures made here -------------------------

struct ZipEntry {
  // Both are the plain values: the name goes into the archive byte for byte, and data is the
  // unpacked content that a reader has to return.
  std::string name, data;
  // True packs data as method 8 (deflate), false stores it as method 0, where packed and unpacked
  // sizes are equal. The choice decides which of the reader's two paths an entry exercises.
  bool deflate;
};

// Appends the low 16 bits in little-endian order, so 0x1234 becomes the bytes 34 12. Higher bits
// are dropped without notice; an entry count or name length above 65535 would come out wrong.
void Put16(std::string& s, unsigned v) { s += char(v & 255), s += char(v >> 8 & 255); }
// Low half first, so 0x04034b50 ends up as the bytes 50 4B 03 04, which is "PK" followed by 3 and
// 4. Sizes passed as size_t are cut to 32 bits.
void Put32(std::string& s, unsigned long v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16 & 0xFFFF); }

// Compresses the whole input in a single deflate call. Empty input gives a short, non-empty
// stream, so a deflated empty entry has a packed size above zero while its unpacked size is zero.
std::string RawDeflate(const std::string& in) {
  z_stream z{};
  // The negative window size asks zlib for a raw deflate stream. With plain 15 it would add its
  // own header and checksum trailer, which a ZIP entry must not contain.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after deflateInit2 because the bound depends on the chosen settings.
  // With that much room Z_FINISH completes in one call, so no loop over partial output is needed;
  // the slack is cut off by the resize below.
  std::string out(deflateBound(&z, uLong(in.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Offsets of what a test may want to damage.
struct ZipLayout {
  // Index i belongs to files[i]. A data offset is where the packed bytes begin, past the local
  // header and name. A central offset is the start of the entry's directory record; tests add the
  // field position to it: 8 flags, 10 method, 20 packed size, 24 unpacked size, 42 offset of the
  // local header.
  std::vector<size_t> data_offset, central_offset;
  // Start of the end record. Tests add 10 to reach the total entry count and 16 to reach the
  // offset of the central directory.
  size_t end_offset = 0;
};

// Builds local headers with their data, then the central directory, then the end record, and
// reports the positions through layout if asked. One stored entry "a" holding "b" gives a data
// offset of 30 + 1 = 31, a directory at 32, an end record at 32 + 46 + 1 = 79 and 101 bytes in
// all.
std::string MakeZip(const std::vector<ZipEntry>& files, ZipLayout* layout = nullptr) {
  std::string zip, central;
  ZipLayout lay;
  for (const ZipEntry& f : files) {
    std::string packed = f.deflate ? RawDeflate(f.data) : f.data;
    // Taken over the unpacked data, as the format demands, so one value serves stored and deflated
    // entries alike. Flipping a stored byte later leaves this value behind and makes the checksum
    // wrong.
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), uInt(f.data.size()));
    // Must be read before the header is appended: the directory record written further down points
    // back to this position.
    size_t local = zip.size();
    Put32(zip, 0x04034b50), Put16(zip, 20), Put16(zip, 0), Put16(zip, f.deflate ? 8 : 0), Put32(zip, 0);
    Put32(zip, crc), Put32(zip, packed.size()), Put32(zip, f.data.size()), Put16(zip, f.name.size()), Put16(zip, 0);
    zip += f.name;
    lay.data_offset.push_back(zip.size());
    zip += packed;
    // Relative to the directory for now, since the directory's place in the archive is unknown
    // until the last entry's data has been written. The loop after this one adds that base.
    lay.central_offset.push_back(central.size());
    Put32(central, 0x02014b50), Put16(central, 20), Put16(central, 20), Put16(central, 0);
    Put16(central, f.deflate ? 8 : 0), Put32(central, 0), Put32(central, crc), Put32(central, packed.size());
    Put32(central, f.data.size()), Put16(central, f.name.size()), Put16(central, 0), Put16(central, 0);
    Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, local);
    central += f.name;
  }
  size_t cd = zip.size();
  // Turns the offsets from positions within the directory into positions within the finished
  // archive; without this a test would damage local data instead of a directory record.
  for (size_t& o : lay.central_offset) o += cd;
  zip += central;
  lay.end_offset = zip.size();
  // The entry count is written twice, once for this disk and once for the whole archive. A test
  // that raises just the second one, at offset 10, gets an archive that promises entries it does
  // not hold.
  Put32(zip, 0x06054b50), Put16(zip, 0), Put16(zip, 0), Put16(zip, files.size()), Put16(zip, files.size());
  Put32(zip, central.size()), Put32(zip, cd), Put16(zip, 0);
  if (layout) *layout = lay;
  return zip;
}

// A 24-bit bottom-up BMP of one colour.
std::string MakeBmp(int w, int h, COLORREF c) {
  // Rows of a BMP are padded to a multiple of four bytes. A width of 7 needs 21 bytes and gets (21
  // + 3) & ~3 = 24; a width of 4 needs 12 and stays at 12.
  int stride = (w * 3 + 3) & ~3;
  std::string s = "BM";
  // 54 is the 14-byte file header plus the 40-byte info header, so it is also where the pixels
  // start. A 4 x 2 picture is 54 + 12 * 2 = 78 bytes long.
  Put32(s, 54 + stride * h), Put32(s, 0), Put32(s, 54);
  Put32(s, 40), Put32(s, w), Put32(s, h), Put16(s, 1), Put16(s, 24), Put32(s, 0), Put32(s, stride * h);
  Put32(s, 2835), Put32(s, 2835), Put32(s, 0), Put32(s, 0);
  for (int y = 0; y < h; ++y) {
    std::string row;
    // A 24-bit BMP stores blue, green, red, the reverse of the order in RGB(). Swapping them would
    // make the colour checks fail for red and blue but not for green.
    for (int x = 0; x < w; ++x) row += char(GetBValue(c)), row += char(GetGValue(c)), row += char(GetRValue(c));
    row.resize(stride, '\0');
    s += row;
  }
  return s;
}

// Reads in binary mode so that line ends stay as they are. A file that cannot be opened gives an
// empty string and no error, so callers that depend on the file have to check for that.
std::string ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Keeps the archive bytes alive while the toolkit reads them.
struct SkinArchive {
  // Must stay unchanged while the archive is set. The destructor body runs before this member is
  // destroyed, so the toolkit lets go of the bytes before they are freed.
  std::string bytes;
  // The calls are static, so the archive belongs to no single manager and a second SkinArchive
  // would take the place of the first. A refused archive is reported by EXPECT, as gtest's fatal
  // assertions cannot be used in a constructor; the test then runs on without its files.
  explicit SkinArchive(const std::vector<ZipEntry>& files) : bytes(MakeZip(files)) {
    EXPECT_TRUE(CPaintManagerUI::SetResourceZip(bytes.data(), bytes.size()));
  }
  ~SkinArchive() { CPaintManagerUI::ClearResourceZip(); }
};

struct Recorder : INotifyUI {
  // Copies of the strings, in the order of arrival, so the record can still be read after the
  // sending control has been destroyed.
  std::vector<std::pair<std::wstring, std::wstring>> seen;  // type, sender name
  // Entry i belongs to seen[i] as long as both lists grow together. Tests that clear just seen
  // break this pairing and must not look at params afterwards.
  std::vector<WPARAM> params;
  // A notification without a sender is recorded with an empty name, so tests can count it like the
  // others.
  void Notify(TNotifyUI& msg) override {
    seen.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : L""});
    params.push_back(msg.wParam);
  }
  // Counts exact matches of both strings and says nothing about order; tests that care about the
  // order walk seen themselves.
  int Count(const std::wstring& type, const std::wstring& name) const {
    int n = 0;
    for (auto& s : seen) n += s.first == type && s.second == name;
    return n;
  }
};

struct UniqueMemoryDcForTest {
  // A memory DC is enough to select fonts and ask for glyphs, as nothing is drawn here. Whatever
  // is selected into it has to be taken out again before DeleteDC.
  HDC dc = CreateCompatibleDC(nullptr);
  ~UniqueMemoryDcForTest() { DeleteDC(dc); }
};

// Uses the position from the last Layout, in the coordinates the mouse calls of the manager take,
// so Layout has to run first. For b at 0,0,50,100 the result is 25,50.
POINT Center(CControlUI* c) {
  const RECT& r = c->GetPos();
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

// --- ZIP reader --------------------------------------------------------------

TEST(ZipReader, ReadsStoredAndDeflatedEntriesByPath) {
  // Every seventh byte is replaced by a changing letter, so the text still compresses well but is
  // not one repeated byte. A reader that returns bytes in the wrong place fails the comparison.
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  // The two empty entries differ in what the archive holds: the stored one has no bytes at all,
  // the deflated one has a short stream that unpacks to nothing.
  std::vector<ZipEntry> files = {{"Layout/Layout.xml", "<Window/>", true},
                                 {"font.xml", "<Fonts/>", false},
                                 {"Image/empty.bin", "", false},
                                 {"Image/empty-deflated.bin", "", true},
                                 {"Image/big.bin", big, true}};
  std::string zip = MakeZip(files);
  ZipReader r;
  ASSERT_TRUE(r.Open(zip.data(), zip.size())) << r.error();
  for (const ZipEntry& f : files) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(r.Read(f.name, out)) << f.name << ": " << r.error();
    EXPECT_EQ(std::string(out.begin(), out.end()), f.data) << f.name;
  }
  // Paths as code writes them: backslashes and any letter case.
  std::vector<uint8_t> out;
  EXPECT_TRUE(r.Read("layout\\LAYOUT.XML", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "<Window/>");
  // The buffer still holds the text of the read before this one, so the empty check that follows
  // shows that a failed Read clears it.
  EXPECT_FALSE(r.Read("Layout/Missing.xml", out));
  EXPECT_TRUE(out.empty());
}

TEST(ZipReader, CorruptEntryFailsCleanlyAndLeavesTheOthersReadable) {
  std::string text = "a picture that is long enough to be compressed, compressed, compressed";
  std::vector<ZipEntry> files = {{"deflated.txt", text, true}, {"stored.txt", text, false}, {"good.txt", "fine", true}};
  struct Case {
    const char* what;
    const char* entry;
    // Edits the finished bytes in place. Overwriting the start of a deflate stream with 0xFF
    // selects a reserved block type, which no inflater accepts. Setting three bytes of the packed
    // size to 0x70 claims 0x707070 = 7368816 bytes, far more than the archive has.
    void (*damage)(std::string& zip, const ZipLayout& lay);
  } cases[] = {
      {"deflate stream cut short", "deflated.txt",
       [](std::string& z, const ZipLayout& l) { std::memset(&z[l.data_offset[0]], 0xFF, 4); }},
      {"stored bytes changed (checksum)", "stored.txt", [](std::string& z, const ZipLayout& l) { z[l.data_offset[1]] ^= 1; }},
      {"unknown method", "stored.txt", [](std::string& z, const ZipLayout& l) { z[l.central_offset[1] + 10] = 14; }},
      {"encrypted", "deflated.txt", [](std::string& z, const ZipLayout& l) { z[l.central_offset[0] + 8] = 1; }},
      {"local header out of range", "stored.txt",
       [](std::string& z, const ZipLayout& l) { std::memset(&z[l.central_offset[1] + 42], 0x7F, 4); }},
      {"size larger than the data", "deflated.txt",
       [](std::string& z, const ZipLayout& l) { std::memset(&z[l.central_offset[0] + 20], 0x70, 3); }},
  };
  for (const Case& c : cases) {
    ZipLayout lay;
    std::string zip = MakeZip(files, &lay);
    c.damage(zip, lay);
    ZipReader r;
    // Opening succeeds in spite of the damage: an error confined to one entry is reported when
    // that entry is read, so one bad file does not take away the rest.
    ASSERT_TRUE(r.Open(zip.data(), zip.size())) << c.what;
    std::vector<uint8_t> out;
    EXPECT_FALSE(r.Read(c.entry, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_FALSE(r.error().empty()) << c.what;
    // The same reader and the same buffer are used after the failure, so this also shows that a
    // failed Read leaves nothing behind that disturbs the next one.
    EXPECT_TRUE(r.Read("good.txt", out)) << c.what << ": " << r.error();
  }
}

TEST(ZipReader, RejectsWhatIsNoArchive) {
  ZipLayout lay;
  std::string zip = MakeZip({{"a", "b", false}}, &lay);
  // Cut off right where the end record would start: entries and directory are intact, but there is
  // nothing left to find them by.
  std::string no_end = zip.substr(0, lay.end_offset);
  std::string too_many = zip;
  too_many[lay.end_offset + 10] = 5;  // claims five entries, holds one
  std::string bad_offset = zip;
  // Points the directory offset at 0x7F7F7F7F, far past the 101 bytes of this archive. Unlike
  // damage to a single entry this concerns the whole archive, so Open itself has to fail.
  std::memset(&bad_offset[lay.end_offset + 16], 0x7F, 4);
  const std::string cases[] = {"", "PK", std::string(100, '\0'), no_end, too_many, bad_offset};
  for (const std::string& data : cases) {
    ZipReader r;
    EXPECT_FALSE(r.Open(data.data(), data.size())) << data.size();
    EXPECT_FALSE(r.error().empty());
  }
}

TEST(ZipReader, SizesBeyondTheLimitsAreRefusedBeforeAnythingIsAllocated) {
  // One mebibyte of a single letter deflates to a very small stream. Stating its size as 1000
  // makes a stream that goes on producing output after the stated size is reached.
  std::string many(1 << 20, 'a');
  std::vector<ZipEntry> files = {{"a.bin", "aaaa", true}, {"b.bin", "bbbb", false}, {"c.bin", many, true}};
  // Changes the unpacked size in the directory record and leaves the local header as it was. It is
  // handed to the cases as an argument because a lambda used as a plain function pointer cannot
  // capture it.
  auto size_at = [](std::string& z, size_t central, unsigned long v) {
    std::string le;
    Put32(le, v);
    z.replace(central + 24, 4, le);
  };
  struct Case {
    const char* what;
    void (*damage)(std::string& zip, const ZipLayout& lay, decltype(size_at)& set);
    // False where the sum of the stated sizes is already too much for Open, in which case entry is
    // null. True where just one entry is at fault and the others stay readable.
    bool opens;
    const char* entry;  // that cannot be read, when the archive opens
  } cases[] = {
      {"the entries claim more than the archive limit together", [](std::string& z, const ZipLayout& l, decltype(size_at)& set) {
         // Each entry on its own stays at the permitted size; it is the three together that pass
         // the archive limit.
         for (size_t c : l.central_offset) set(z, c, kZipMaxEntrySize);
       }, false, nullptr},
      {"one entry claims more than the entry limit", [](std::string& z, const ZipLayout& l, decltype(size_at)& set) {
         set(z, l.central_offset[0], kZipMaxEntrySize + 1);
       }, true, "a.bin"},
      {"a deflate stream unpacks to more than its stated size", [](std::string& z, const ZipLayout& l, decltype(size_at)& set) {
         set(z, l.central_offset[2], 1000);
       }, true, "c.bin"},
  };
  for (const Case& c : cases) {
    ZipLayout lay;
    std::string zip = MakeZip(files, &lay);
    c.damage(zip, lay, size_at);
    ZipReader r;
    ASSERT_EQ(r.Open(zip.data(), zip.size()), c.opens) << c.what << ": " << r.error();
    if (!c.opens) {
      EXPECT_FALSE(r.error().empty()) << c.what;
      // A failed Open leaves no directory behind, so code that ignored the result would find no
      // names to read.
      EXPECT_TRUE(r.Names().empty()) << c.what;
      continue;
    }
    std::vector<uint8_t> out;
    EXPECT_FALSE(r.Read(c.entry, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    // b.bin is not touched by either case that opens, so it must still be readable after the
    // refusal of its neighbour.
    EXPECT_TRUE(r.Read("b.bin", out)) << c.what << ": " << r.error();
  }
}

// --- SVG pictures ------------------------------------------------------------

TEST(Svg, DrawsTheSupportedShapesAtScale) {
  // Each case checks a single pixel. With scale 2 a rectangle from 2 to 8 covers pixels 4 to 16,
  // so pixel 10,10 is filled and 1,1 is not. In the gradient, the middle of pixel 1 lies 1.5 %
  // along, which is about 4 of 255 and within the tolerance of the expected 3.
  struct Case {
    const char* what;
    const char* svg;
    double scale;
    int x, y;  // a pixel of the result
    DWORD argb;  // its expected colour (within a small tolerance)
  } cases[] = {
      {"rect", R"s(<svg width="10" height="10"><rect x="2" y="2" width="6" height="6" fill="#ff0000"/></svg>)s", 2, 10, 10, 0xFFFF0000},
      {"rect outside", R"s(<svg width="10" height="10"><rect x="2" y="2" width="6" height="6" fill="#f00"/></svg>)s", 2, 1, 1, 0},
      {"relative path", R"s(<svg width="10" height="10"><path d="m1 1 h8 v8 h-8 z" fill="rgb(0,0,255)"/></svg>)s", 1, 5, 5, 0xFF0000FF},
      {"viewBox scales", R"s(<svg width="20" height="20" viewBox="0 0 10 10"><rect x="5" y="5" width="5" height="5" fill="#00ff00"/></svg>)s", 1, 15, 15, 0xFF00FF00},
      {"circle", R"s(<svg width="10" height="10"><circle cx="5" cy="5" r="4" fill="#000"/></svg>)s", 3, 15, 15, 0xFF000000},
      {"circle corner empty", R"s(<svg width="10" height="10"><circle cx="5" cy="5" r="4" fill="#000"/></svg>)s", 3, 1, 1, 0},
      {"group translate and paint", R"s(<svg width="20" height="10"><g fill="#ffffff" transform="translate(10,0)"><rect width="10" height="10"/></g></svg>)s", 1, 15, 5, 0xFFFFFFFF},
      {"group translate leaves left", R"s(<svg width="20" height="10"><g fill="#ffffff" transform="translate(10,0)"><rect width="10" height="10"/></g></svg>)s", 1, 5, 5, 0},
      {"stroke only keeps inside clear", R"s(<svg width="20" height="20"><rect x="2" y="2" width="16" height="16" fill="none" stroke="#ff0000" stroke-width="2"/></svg>)s", 1, 10, 10, 0},
      {"stroke drawn", R"s(<svg width="20" height="20"><rect x="2" y="2" width="16" height="16" fill="none" stroke="#ff0000" stroke-width="2"/></svg>)s", 1, 2, 10, 0xFFFF0000},
      {"style attribute", R"s(<svg width="10" height="10"><rect width="10" height="10" style="fill:#0000ff; opacity:1"/></svg>)s", 1, 5, 5, 0xFF0000FF},
      {"fill-opacity", R"s(<svg width="10" height="10"><rect width="10" height="10" fill="#ffffff" fill-opacity="0.5"/></svg>)s", 1, 5, 5, 0x80FFFFFF},
      {"gradient start", R"s(<svg width="100" height="10"><defs><linearGradient id="g"><stop offset="0" stop-color="#000000"/><stop offset="1" stop-color="#ffffff"/></linearGradient></defs><rect width="100" height="10" fill="url(#g)"/></svg>)s", 1, 1, 5, 0xFF030303},
      {"gradient end", R"s(<svg width="100" height="10"><defs><linearGradient id="g"><stop offset="0" stop-color="#000000"/><stop offset="1" stop-color="#ffffff"/></linearGradient></defs><rect width="100" height="10" fill="url(#g)"/></svg>)s", 1, 98, 5, 0xFFFCFCFC},
  };
  for (const Case& c : cases) {
    // Receives the reason for a refusal; it may still be null, so it is tested before it goes into
    // the message.
    const char* why = nullptr;
    auto bmp = RenderSvg(c.svg, std::strlen(c.svg), c.scale, &why);
    ASSERT_TRUE(bmp) << c.what << ": " << (why ? why : "");
    Gdiplus::Color px;
    bmp->GetPixel(c.x, c.y, &px);
    DWORD got = px.GetValue();
    // Compares blue, green, red and alpha one at a time, because the tolerance applies to each
    // channel. Where the expected alpha is 0 the tolerance is 0 as well: a pixel outside the shape
    // has to be untouched, not nearly so.
    for (int shift = 0; shift < 32; shift += 8) {
      int a = int(got >> shift & 255), b = int(c.argb >> shift & 255);
      // Premultiplied storage rounds half-transparent colours a little.
      EXPECT_NEAR(a, b, (c.argb >> 24) == 0 ? 0 : 6) << c.what << std::hex << ": got " << got << " want " << c.argb;
    }
  }
}

TEST(Svg, ScaleSetsThePictureSize) {
  const char* svg = R"s(<svg width="16" height="10"><rect width="16" height="10" fill="#000"/></svg>)s";
  for (double s : {1.0, 1.25, 1.5, 2.0}) {
    auto bmp = RenderSvg(svg, std::strlen(svg), s, nullptr);
    ASSERT_TRUE(bmp);
    // Sizes round half up: at scale 1.25 a height of 10 becomes 12.5 and so 13, while a width of
    // 16 becomes exactly 20.
    EXPECT_EQ(bmp->GetWidth(), UINT(16 * s + 0.5));
    EXPECT_EQ(bmp->GetHeight(), UINT(10 * s + 0.5));
  }
}

TEST(Svg, RefusesWhatItCannotDraw) {
  // An empty text, a missing end tag, another root element, a width of zero and a width that is
  // far too large. Each has to give both no bitmap and a reason, as callers show the reason.
  const char* cases[] = {"", "<svg width='10' height='10'>", "<html/>", "<svg width='0' height='10'/>",
                         "<svg width='100000' height='10'/>"};
  for (const char* text : cases) {
    const char* why = nullptr;
    EXPECT_FALSE(RenderSvg(text, std::strlen(text), 1.0, &why)) << text;
    EXPECT_TRUE(why && *why) << text;
  }
}

// Puts depth groups around one rectangle. The svg element takes up a level too: kSvgMaxDepth
// groups are refused, while kSvgMaxDepth - 1 are drawn.
std::string Nested(int depth) {
  std::string s = "<svg width='10' height='10'>";
  for (int i = 0; i < depth; ++i) s += "<g>";
  s += "<rect width='10' height='10'/>";
  for (int i = 0; i < depth; ++i) s += "</g>";
  return s + "</svg>";
}

// Joins head, n copies of item and tail. Callers pass a limit plus one as n to get a document that
// is too big by exactly one item.
std::string Repeated(const std::string& head, const std::string& item, size_t n, const std::string& tail) {
  std::string s = head;
  for (size_t i = 0; i < n; ++i) s += item;
  return s + tail;
}

// Each of these hung, overflowed the stack or drew with undefined values.
std::vector<std::pair<std::string, std::string>> CorruptSvgs() {
  // Each pair is a label and a document. The list is used twice, by the renderer's test and by the
  // check of whole skins, so an entry added here has to be refused in both places.
  return {
      {"number after Z", "<svg width='10' height='10'><path d='M0 0Z1'/></svg>"},
      {"numbers after z", "<svg width='10' height='10'><path d='m0 0 h5 v5 z 3 4'/></svg>"},
      {"path data starts with a number", "<svg width='10' height='10'><path d='5 5 L1 1'/></svg>"},
      {"path number missing", "<svg width='10' height='10'><path d='M0 0 L5'/></svg>"},
      {"path number not finite", "<svg width='10' height='10'><path d='M0 0 L1e39 5'/></svg>"},
      {"groups nested far too deeply", Nested(200000)},
      {"groups one deeper than the limit", Nested(kSvgMaxDepth)},
      {"width nan", "<svg width='nan' height='10'/>"},
      {"width inf", "<svg width='inf' height='10' viewBox='0 0 10 10'/>"},
      {"height beyond float", "<svg width='10' height='1e39'/>"},
      {"width no number", "<svg width='wide' height='10' viewBox='0 0 10 10'/>"},
      {"too many elements", Repeated("<svg width='10' height='10'>", "<rect/>", kSvgMaxElements + 1, "</svg>")},
      {"too many path points",
       Repeated("<svg width='10' height='10'><path d='M0 0", " L1 1", kSvgMaxPoints + 1, "'/></svg>")},
  };
}

TEST(Svg, CorruptDocumentsAreRefused) {
  for (const auto& c : CorruptSvgs()) {
    const char* why = nullptr;
    EXPECT_FALSE(RenderSvg(c.second.data(), c.second.size(), 1.0, &why)) << c.first;
    EXPECT_TRUE(why && *why) << c.first;
  }
  // At the limits the same documents are drawn.
  std::string deep = Nested(kSvgMaxDepth - 1);
  // One group fewer than the refused document. The rectangle names no fill, so the middle pixel is
  // expected in SVG's default, opaque black.
  auto bmp = RenderSvg(deep.data(), deep.size(), 1.0, nullptr);
  ASSERT_TRUE(bmp);
  Gdiplus::Color px;
  bmp->GetPixel(5, 5, &px);
  EXPECT_EQ(px.GetValue(), 0xFF000000);
  // After Z a new command may follow, here M, which separates this path from the refused ones,
  // where a bare number comes after the Z.
  std::string closed = "<svg width='10' height='10'><path d='M0 0 h10 v10 h-10 Z M2 2' fill='#fff'/></svg>";
  EXPECT_TRUE(RenderSvg(closed.data(), closed.size(), 1.0, nullptr));
}

TEST(Svg, OpacitiesAreClampedAndWhatIsNoNumberIsIgnored) {
  struct Case {
    const char* what;
    // Holds a single stop element. The loop writes it twice into the gradient, so both ends are
    // equal and the middle pixel shows the opacity of the stop without any blending of two values.
    std::string svg;
    int alpha;  // of the middle pixel
  } cases[] = {
      {"stop-opacity inf (no number: 1)", "<stop offset='0' stop-color='#fff' stop-opacity='inf'/>", 255},
      {"stop-opacity nan (no number: 1)", "<stop offset='0' stop-color='#fff' stop-opacity='nan'/>", 255},
      {"stop-opacity above 1", "<stop offset='0' stop-color='#fff' stop-opacity='2'/>", 255},
      {"stop-opacity far above 1", "<stop offset='0' stop-color='#fff' stop-opacity='1e6'/>", 255},
      {"stop-opacity below 0", "<stop offset='0' stop-color='#fff' stop-opacity='-3'/>", 0},
      {"stop-opacity a half", "<stop offset='0' stop-color='#fff' stop-opacity='0.5'/>", 127},
  };
  for (const Case& c : cases) {
    std::string svg = "<svg width='10' height='10'><linearGradient id='g'>" + c.svg + c.svg +
                      "</linearGradient><rect width='10' height='10' fill='url(#g)'/></svg>";
    auto bmp = RenderSvg(svg.data(), svg.size(), 1.0, nullptr);
    ASSERT_TRUE(bmp) << c.what;
    Gdiplus::Color px;
    bmp->GetPixel(5, 5, &px);
    // One step of tolerance, as a half of 255 is 127.5 and may land on 127 or 128.
    EXPECT_NEAR(px.GetA(), c.alpha, 1) << c.what;
  }
  // The same rule for the attributes of the shape. Each factor is clamped before they are
  // multiplied: opacity 0.5 with fill-opacity 3 gives 0.5 * 1 and so 128, not a full 255.
  struct Plain {
    const char* attrs;
    int alpha;
  } plain[] = {
      {"fill-opacity='nan'", 255}, {"fill-opacity='7'", 255},  {"fill-opacity='-1'", 0},
      {"opacity='inf'", 255},      {"opacity='40'", 255},      {"opacity='0.5' fill-opacity='3'", 128},
  };
  for (const Plain& c : plain) {
    std::string svg = std::string("<svg width='10' height='10'><rect width='10' height='10' fill='#fff' ") + c.attrs + "/></svg>";
    auto bmp = RenderSvg(svg.data(), svg.size(), 1.0, nullptr);
    ASSERT_TRUE(bmp) << c.attrs;
    Gdiplus::Color px;
    bmp->GetPixel(5, 5, &px);
    EXPECT_NEAR(px.GetA(), c.alpha, 1) << c.attrs;
  }
}

// --- the skin handed over: read whole, corrupt skins refused ------------------

struct SkinCase {
  // One skin and the verdict expected on it. The text names the case in failure messages, since
  // the archives themselves would tell a reader nothing.
  std::string what;
  std::vector<ZipEntry> files;
  // Null leaves the archive as built, for skins whose fault lies in their content and not in the
  // ZIP structure.
  void (*damage)(std::string& zip, const ZipLayout& lay);
  bool refused;
};

// Writes the unpacked size into a directory record, 24 bytes from its start. It is a free function
// so that the lambdas in the cases can call it without capturing anything.
void SetSize(std::string& z, size_t central, unsigned long v) {
  std::string le;
  Put32(le, v);
  z.replace(central + 24, 4, le);
}

// Besides damaged archives this covers include loops. A file including itself once makes a chain
// that the depth cap ends; including itself twice doubles the number of includes at each level and
// is refused. The wide case has kLayoutMaxIncludes includes of its own, and Layout.xml brings one
// more into the skin.
TEST(SkinCheck, CorruptSkinsAreRefusedWhenHandedOver) {
  const ZipEntry layout{"Layout/Layout.xml", "<Window size='200,100'><Include source='font.xml'/><VerticalLayout/></Window>", true};
  const ZipEntry fonts{"font.xml", "<Fonts><Font id='0' name='x' size='12' default='true'/></Fonts>", true};
  const ZipEntry picture{"Image/p.svg", "<svg width='4' height='4'><rect width='4' height='4'/></svg>", true};
  // Adds one file to the sound skin, so a refusal can come from that file alone. The layout does
  // not name it, which shows that the check covers files no layout refers to.
  auto with = [&](ZipEntry extra) { return std::vector<ZipEntry>{layout, fonts, picture, extra}; };
  // The damage functions address files by position: 0 is the layout, 1 the fonts, 2 the picture.
  // Reordering the files of a case moves the damage to another file.
  std::vector<SkinCase> cases = {
      {"a sound skin", {layout, fonts, picture}, nullptr, false},
      {"a picture with an opacity of inf (clamped, drawn)",
       with({"Image/o.svg", "<svg width='4' height='4'><rect width='4' height='4' opacity='inf'/></svg>", true}), nullptr, false},
      {"an include of itself (depth capped)", with({"Layout/self.xml", "<P><Include source='Layout/self.xml'/></P>", true}),
       nullptr, false},
      {"an include of itself twice",
       with({"Layout/twice.xml", "<P><Include source='Layout/twice.xml'/><Include source='Layout/twice.xml'/></P>", true}),
       nullptr, true},
      {"an include of another file many times",
       with({"Layout/wide.xml", Repeated("<P>", "<Include source='font.xml'/>", kLayoutMaxIncludes, "</P>"), true}),
       nullptr, true},
      {"more layout elements than the budget",
       with({"Layout/big.xml", Repeated("<Window>", "<Control/>", kLayoutMaxElements + 1, "</Window>"), true}), nullptr, true},
      {"a stored entry whose checksum is wrong", {layout, fonts, {"Image/p.svg", picture.data, false}},
       [](std::string& z, const ZipLayout& l) { z[l.data_offset[2] + 1] ^= 1; }, true},
      {"a deflate stream broken", {layout, fonts, picture},
       [](std::string& z, const ZipLayout& l) { std::memset(&z[l.data_offset[1]], 0xFF, 6); }, true},
      {"an entry claiming more than the entry limit", {layout, fonts, picture},
       [](std::string& z, const ZipLayout& l) { SetSize(z, l.central_offset[2], kZipMaxEntrySize + 1); }, true},
      {"entries claiming more than the archive limit", {layout, fonts, picture},
       [](std::string& z, const ZipLayout& l) {
         for (size_t c : l.central_offset) SetSize(z, c, kZipMaxEntrySize);
       }, true},
      {"a local header out of range", {layout, fonts, picture},
       [](std::string& z, const ZipLayout& l) { std::memset(&z[l.central_offset[1] + 42], 0x7F, 4); }, true},
      {"the central directory out of range", {layout, fonts, picture},
       [](std::string& z, const ZipLayout& l) { std::memset(&z[l.end_offset + 16], 0x7F, 4); }, true},
  };
  // Each document the renderer refuses must also make the skin holding it unusable, so a broken
  // picture is found at hand-over and not when it is first drawn.
  for (const auto& svg : CorruptSvgs()) cases.push_back({"picture: " + svg.first, with({"Image/bad.svg", svg.second, true}), nullptr, true});
  for (const SkinCase& c : cases) {
    ZipLayout lay;
    std::string zip = MakeZip(c.files, &lay);
    if (c.damage) c.damage(zip, lay);
    EXPECT_EQ(CPaintManagerUI::SetResourceZip(zip.data(), zip.size()), !c.refused) << c.what;
    // A refused skin is not kept half-read: there is no archive at all.
    std::vector<uint8_t> out;
    // font.xml is intact in most of the refused archives, so a reader that kept what it could read
    // would still find it here.
    EXPECT_EQ(CPaintManagerUI::LoadSkinFile(L"font.xml", out, false), !c.refused) << c.what;
    // Called after refused archives too, so each case starts without one. The string zip of this
    // round is freed right after.
    CPaintManagerUI::ClearResourceZip();
  }
}

// Packs the real skin folder with the test's own ZIP writer and puts it through the same check, so
// a change to the skin that the toolkit would refuse fails here.
TEST(SkinCheck, ThePackagesSkinPasses) {
  namespace fs = std::filesystem;
  std::vector<ZipEntry> files;
  fs::path dir = KETRA_SKIN_DIR;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    // The path relative to the folder, with forward slashes, gives entry names such as
    // Layout/Layout.xml, the form the toolkit looks for. An absolute path or one with backslashes
    // would not be such a name.
    files.push_back({fs::relative(f.path(), dir).generic_string(), ReadHostFile(f.path().string()), true});
  }
  // Guards against a wrong or empty folder, which would leave next to nothing to check and let the
  // test pass for no good reason.
  ASSERT_GT(files.size(), 10u);
  std::string zip = MakeZip(files);
  ZipReader r;
  ASSERT_TRUE(r.Open(zip.data(), zip.size())) << r.error();
  EXPECT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), zip.size()));
  std::string why;
  // SetResourceZip gives back just a yes or no. The same archive is checked directly once more so
  // that a failure can say why.
  EXPECT_TRUE(CheckSkinArchive(r, &why)) << why;
  CPaintManagerUI::ClearResourceZip();
}

TEST(Layout, OneBuildReadsNoMoreIncludesThanTheBudget) {
  SkinArchive skin({{"part.xml", "<Part><Control name='c'/></Part>", true}});
  // Runs the limit itself and one past it, so a budget that is off by one in either direction
  // fails one of the rounds.
  for (int n : {kLayoutMaxIncludes, kLayoutMaxIncludes + 1}) {
    std::string xml = Repeated("<Window><VerticalLayout>", "<Include source='part.xml'/>", size_t(n), "</VerticalLayout></Window>");
    CPaintManagerUI pm;
    // The builder hands out a raw pointer that the caller owns until it is given to AttachDialog.
    // The manager is declared first and so outlives the controls built with it.
    std::unique_ptr<CControlUI> root(CDialogBuilder().CreateFromText(xml, &pm));
    if (n > kLayoutMaxIncludes) {
      EXPECT_FALSE(root) << n;
      continue;
    }
    ASSERT_TRUE(root) << n;
    auto* box = dynamic_cast<CContainerUI*>(root.get());
    ASSERT_TRUE(box);
    // The root given back is the vertical layout, not the Window element around it. Each include
    // adds the one control found inside Part, and Part itself leaves no control, so the count
    // equals the number of includes.
    EXPECT_EQ(box->GetCount(), n);
  }
}

// --- the skin's layout ---------------------------------------------------------

class SkinLayout : public ::testing::Test {
 protected:
  // Loads the real layout and fonts without any pictures: the tests on this fixture look at names,
  // positions and states, none of which need them. The folder is read anew for each test, so a
  // test may change the tree freely.
  void SetUp() override {
    std::string dir = KETRA_SKIN_DIR;
    std::string layout = ReadHostFile(dir + "/Layout/Layout.xml"), fonts = ReadHostFile(dir + "/font.xml");
    ASSERT_FALSE(layout.empty());
    ASSERT_FALSE(fonts.empty());
    archive_ = std::make_unique<SkinArchive>(std::vector<ZipEntry>{{"Layout/Layout.xml", layout, true}, {"font.xml", fonts, true}});
    CControlUI* root = CDialogBuilder().Create(L"Layout/Layout.xml", &pm_);
    ASSERT_TRUE(root);
    // From here on the tree belongs to the manager, so the raw pointer must not be deleted.
    pm_.AttachDialog(root);
    // No window exists to trigger a layout, so it is run by hand. Before it the controls have no
    // useful positions for hit-testing.
    pm_.Layout();
  }
  // Declared before the manager, hence destroyed after it: the controls are gone before the
  // archive is cleared.
  std::unique_ptr<SkinArchive> archive_;
  CPaintManagerUI pm_;
};

TEST_F(SkinLayout, NamedControlsHaveTheirTypesAndUserData) {
  struct Case {
    // Name, class string and user data as the skin must supply them. Renaming a control in the
    // skin without changing this table, and the code that looks the control up, breaks the link
    // between them.
    const wchar_t *name, *cls, *userdata;
  } cases[] = {
      {L"TabMain", L"TabLayoutUI", L""},
      {L"VertInitView", L"VerticalLayoutUI", L""},
      {L"VertInstallView", L"VerticalLayoutUI", L""},
      {L"VertCompleteView", L"VerticalLayoutUI", L""},
      {L"HorizCaptionBtn", L"HorizontalLayoutUI", L""},
      {L"EditInstallPath", L"RichEditUI", L"InstallPath"},
      {L"CheckLicence", L"OptionUI", L"LicenceChk"},
      {L"CheckDesktopLaunch", L"OptionUI", L"DesktopShortcutChk"},
      {L"CheckAutoStartup1", L"OptionUI", L"ShouldStartWithWindowsChk"},
      {L"BtnInstall", L"ButtonUI", L"InstallBtn"},
      {L"BtnLicenceLink", L"ButtonUI", L"LicenceLnk"},
      {L"BtnSelectPath", L"ButtonUI", L"SelectDirBtn"},
      {L"BtnStart", L"ButtonUI", L""},
      {L"BtnClose", L"ButtonUI", L""},
      {L"minbtn", L"ButtonUI", L""},
      {L"ProgressInstall", L"ProgressUI", L""},
      {L"LabelInstallValue", L"LabelUI", L""},
      {L"LabelTitleComplete", L"LabelUI", L""},
  };
  for (const Case& c : cases) {
    CControlUI* ctl = pm_.FindControl(c.name);
    ASSERT_TRUE(ctl) << c.name;
    EXPECT_STREQ(ctl->GetClass(), c.cls) << c.name;
    EXPECT_EQ(ctl->GetUserData(), c.userdata) << c.name;
  }
  // The auto-start option is named with a trailing 1: the plain name finds nothing.
  EXPECT_EQ(pm_.FindControl(L"CheckAutoStartup"), nullptr);
  EXPECT_EQ(pm_.FindControl(L"checklicence"), nullptr);  // names are exact
}

TEST_F(SkinLayout, ViewsTagTextsAndOptions) {
  auto* tab = dynamic_cast<CTabLayoutUI*>(pm_.FindControl(L"TabMain"));
  ASSERT_TRUE(tab);
  ASSERT_EQ(tab->GetCount(), 3);
  EXPECT_EQ(tab->GetItemAt(0)->GetName(), L"VertInitView");
  EXPECT_EQ(tab->GetItemAt(1)->GetName(), L"VertInstallView");
  EXPECT_EQ(tab->GetItemAt(2)->GetName(), L"VertCompleteView");
  EXPECT_EQ(tab->GetCurSel(), 0);
  EXPECT_EQ(pm_.FindControl(L"VertInstallView")->GetTag(), 2000u);
  EXPECT_EQ(pm_.FindControl(L"VertInitView")->GetTag(), 0u);
  EXPECT_EQ(pm_.FindControl(L"EditInstallPath")->GetText(), L"$global_install_path$");

  CControlUI* init = pm_.FindControl(L"VertInitView");
  CControlUI* done = pm_.FindControl(L"VertCompleteView");
  // The button exists, but in the third view. Searching from the first view must not find it, so
  // the search stays inside the subtree it is given.
  EXPECT_EQ(pm_.FindSubControlByName(init, L"BtnStart"), nullptr);
  EXPECT_NE(pm_.FindSubControlByName(done, L"BtnStart"), nullptr);
  // The list comes in tree order, which the comparison below relies on. Having been picked by
  // class name, its members can be cast to COptionUI.
  std::vector<CControlUI*> options = pm_.FindSubControlsByClass(init, L"OptionUI");
  ASSERT_EQ(options.size(), 3u);
  const wchar_t* order[] = {L"CheckLicence", L"CheckDesktopLaunch", L"CheckAutoStartup1"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(options[i]->GetName(), order[i]);
    EXPECT_TRUE(static_cast<COptionUI*>(options[i])->IsSelected()) << i;
  }
  auto* progress = dynamic_cast<CProgressUI*>(pm_.FindControl(L"ProgressInstall"));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->GetMinValue(), 0);
  EXPECT_EQ(progress->GetMaxValue(), 100);
}

// At 144 dpi each coordinate is the one at 96 times 1.5: the install button goes from
// 166,184,382,222 to 249,276,573,333. Positions are read after Layout has run again, as they are
// stored and not computed on request.
TEST_F(SkinLayout, GeometryScalesWithDpi) {
  // The install button is 216 x 38, centred, 184 from the top; the browse
  // button floats over the right end of the 380-wide folder box.
  struct Case {
    int dpi;
    RECT install, box, browse;
  } cases[] = {
      {96, {166, 184, 382, 222}, {84, 288, 464, 320}, {426, 288, 464, 320}},
      {144, {249, 276, 573, 333}, {126, 432, 696, 480}, {639, 432, 696, 480}},
  };
  for (const Case& c : cases) {
    pm_.SetDPI(c.dpi);
    pm_.Layout();
    auto eq = [](const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; };
    const RECT& install = pm_.FindControl(L"BtnInstall")->GetPos();
    const RECT& box = pm_.FindControl(L"EditInstallPath")->GetPos();
    const RECT& browse = pm_.FindControl(L"BtnSelectPath")->GetPos();
    EXPECT_TRUE(eq(install, c.install)) << c.dpi << ": " << install.left << "," << install.top << "," << install.right << "," << install.bottom;
    EXPECT_TRUE(eq(box, c.box)) << c.dpi << ": " << box.left << "," << box.top << "," << box.right << "," << box.bottom;
    EXPECT_TRUE(eq(browse, c.browse)) << c.dpi << ": " << browse.left << "," << browse.top << "," << browse.right << "," << browse.bottom;
    // The floating button is hit over the box it lies on.
    EXPECT_EQ(pm_.FindControl(Center(pm_.FindControl(L"BtnSelectPath")))->GetName(), L"BtnSelectPath");
  }
}

TEST_F(SkinLayout, TabShowsOnlyTheSelectedView) {
  auto* tab = static_cast<CTabLayoutUI*>(pm_.FindControl(L"TabMain"));
  CControlUI* install_btn = pm_.FindControl(L"BtnInstall");
  CControlUI* start_btn = pm_.FindControl(L"BtnStart");
  // Taken while the view with this button is hidden. The point is used again after the switch, so
  // it relies on hidden views having been laid out as well.
  POINT at_start = Center(start_btn);
  EXPECT_TRUE(install_btn->IsVisible());
  EXPECT_FALSE(start_btn->IsVisible());
  EXPECT_NE(pm_.FindControl(at_start), start_btn);

  // The sequence visits each view, goes backwards too, and ends on 2, which the checks after the
  // loop expect to be showing.
  for (int sel : {2, 1, 0, 2}) {
    ASSERT_TRUE(tab->SelectItem(tab->GetItemAt(sel), false));
    pm_.Layout();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tab->GetItemAt(i)->IsVisible(), i == sel) << sel << "/" << i;
  }
  // Controls inside a hidden view are hidden too, and not hit.
  EXPECT_FALSE(install_btn->IsVisible());
  EXPECT_TRUE(start_btn->IsVisible());
  EXPECT_EQ(pm_.FindControl(at_start), start_btn);
  // Three views have the indexes 0 to 2. An index past the end is refused and leaves the selection
  // as it was.
  EXPECT_FALSE(tab->SelectItem(3));
  EXPECT_EQ(tab->GetCurSel(), 2);
}

// --- layout rules, hit-testing and states on small fixtures --------------------

namespace {
// Widths: 50 + 50 + 50 + 60 are fixed and the unnamed control takes the remaining 90, so the inner
// column starts at 240. Its inset of 5 leaves 245 to 295 across and 5 to 95 down for the labels,
// from which the expected positions below follow.
const char kStates[] = R"(<Window size="300,100">
  <HorizontalLayout>
    <Button name="b" width="50" />
    <Option name="o" width="50" />
    <Button name="d" width="50" enabled="false" />
    <Control />
    <VerticalLayout width="60" inset="5,5,5,5" childpadding="4">
      <Label name="fixed" height="20" padding="0,3,0,0" />
      <Label name="auto1" />
      <Label name="auto2" />
      <Button name="float" float="true" pos="10,10,30,20" />
    </VerticalLayout>
  </HorizontalLayout>
</Window>)";
}  // namespace

class States : public ::testing::Test {
 protected:
  // Builds the small window without any archive or real window. The notifier is in place before
  // the first mouse or key event, so a test sees each notification its own steps cause.
  void SetUp() override {
    CControlUI* root = CDialogBuilder().CreateFromText(kStates, &pm_);
    ASSERT_TRUE(root);
    pm_.AttachDialog(root);
    pm_.AddNotifier(&rec_);
    pm_.Layout();
    b_ = static_cast<CButtonUI*>(pm_.FindControl(L"b"));
    o_ = static_cast<COptionUI*>(pm_.FindControl(L"o"));
    d_ = static_cast<CButtonUI*>(pm_.FindControl(L"d"));
  }
  CPaintManagerUI pm_;
  Recorder rec_;
  CButtonUI *b_ = nullptr, *d_ = nullptr;
  COptionUI* o_ = nullptr;
};

// The floating button has no part in sharing the height: there are two gaps of 4 between three
// labels, not three gaps. Its pos 10,10,30,20 is moved by the inner corner 245,5 and gives
// 255,15,275,25.
TEST_F(States, LayoutPlacesFixedSharedPaddedAndFloatingChildren) {
  struct Case {
    const wchar_t* name;
    RECT pos;
  } cases[] = {
      {L"b", {0, 0, 50, 100}},           {L"o", {50, 0, 100, 100}},
      {L"fixed", {245, 8, 295, 28}},     // inset 5, padding top 3
      {L"auto1", {245, 32, 295, 61}},    // (90 - 23 - 2 * 4) / 2 = 29.5: 29 and 30
      {L"auto2", {245, 65, 295, 95}},
      {L"float", {255, 15, 275, 25}},    // relative to the inset area
  };
  for (const Case& c : cases) {
    const RECT& r = pm_.FindControl(c.name)->GetPos();
    EXPECT_TRUE(EqualRect(&r, &c.pos)) << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST_F(States, ButtonClickNeedsPressAndReleaseOverIt) {
  // The three controls at the left end at 150, so the second point is the first pixel of the
  // spacer, which reacts to nothing.
  POINT in = Center(b_), out{150, 50};
  struct Step {
    enum { Move, Down, Up } kind;
    POINT pt;
    // Checked after each single step, so a failure shows where the sequence went wrong. The mouse
    // counts for more than the focus: a focused button under the mouse is Hot, and one that the
    // mouse has left is Focused.
    ButtonState state;  // afterwards
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {"click", {{Step::Move, in, ButtonState::Hot}, {Step::Down, in, ButtonState::Pushed}, {Step::Up, in, ButtonState::Hot}}, 1},
      // The press gave the button the keyboard focus.
      {"dragged off", {{Step::Down, in, ButtonState::Pushed}, {Step::Move, out, ButtonState::Focused}, {Step::Up, out, ButtonState::Focused}}, 0},
      {"off and back", {{Step::Down, in, ButtonState::Pushed}, {Step::Move, out, ButtonState::Focused}, {Step::Move, in, ButtonState::Pushed}, {Step::Up, in, ButtonState::Hot}}, 1},
      {"pressed elsewhere", {{Step::Down, out, ButtonState::Normal}, {Step::Move, in, ButtonState::Hot}, {Step::Up, in, ButtonState::Hot}}, 0},
  };
  for (const Case& c : cases) {
    rec_.seen.clear();
    // Takes the mouse off the button, as the case before may have ended over it and left it hot.
    pm_.OnMouseMove(POINT{150, 50});
    for (const Step& s : c.steps) {
      if (s.kind == Step::Move) pm_.OnMouseMove(s.pt);
      else if (s.kind == Step::Down) pm_.OnButtonDown(s.pt);
      else pm_.OnButtonUp(s.pt);
      EXPECT_EQ(int(b_->GetState()), int(s.state)) << c.what;
    }
    EXPECT_EQ(rec_.Count(L"click", L"b"), c.clicks) << c.what;
    // The press gives the button the focus, which would show as Focused in the next case. "pressed
    // elsewhere" expects Normal after its first step and needs this reset.
    pm_.SetFocus(nullptr);
  }
}

TEST_F(States, DisabledButtonIsNeitherHotNorClicked) {
  POINT p = Center(d_);
  pm_.OnMouseMove(p);
  pm_.OnButtonDown(p);
  pm_.OnButtonUp(p);
  EXPECT_EQ(int(d_->GetState()), int(ButtonState::Disabled));
  // Nothing at all is recorded, so a press on a disabled button does not move the focus to it
  // either. Repeating the same three calls once it is enabled proves that the point and the order
  // of calls were right.
  EXPECT_TRUE(rec_.seen.empty());
  d_->SetEnabled(true);
  pm_.OnMouseMove(p);
  pm_.OnButtonDown(p);
  pm_.OnButtonUp(p);
  EXPECT_EQ(rec_.Count(L"click", L"d"), 1);
}

TEST_F(States, OptionFlipsAndReportsSelectChanged) {
  // Each click of the loop flips the state left by the one before, so the wanted values alternate
  // starting from an unselected option.
  POINT p = Center(o_);
  ASSERT_FALSE(o_->IsSelected());
  for (bool want : {true, false, true}) {
    rec_.seen.clear();
    pm_.OnButtonDown(p);
    pm_.OnButtonUp(p);
    EXPECT_EQ(o_->IsSelected(), want);
    std::vector<std::wstring> kinds;
    for (auto& s : rec_.seen)
      if (s.first != L"setfocus") kinds.push_back(s.first + L":" + s.second);
    // The change is reported before the click, so a handler of the click already sees the new
    // state. Focus notes are filtered out because just the first click moves the focus.
    EXPECT_EQ(kinds, (std::vector<std::wstring>{L"selectchanged:o", L"click:o"}));
  }
  // Setting the state from code: a change notifies unless told not to; no change never does.
  struct Case {
    bool set, notify;
    int notes;
  } cases[] = {{true, true, 0}, {false, false, 0}, {true, true, 1}, {false, true, 1}};
  // The rows build on each other and on the loop above, which ends with the option selected.
  // Setting true again is no change; false is a change told to keep quiet; then true and false are
  // changes that notify. Reordering them changes the expected counts.
  for (const Case& c : cases) {
    rec_.seen.clear();
    o_->Selected(c.set, c.notify);
    EXPECT_EQ(o_->IsSelected(), c.set);
    EXPECT_EQ(rec_.Count(L"selectchanged", L"o"), c.notes);
  }
}

TEST_F(States, KeyboardFocusMovesInTabOrderAndSpaceClicks) {
  std::vector<std::wstring> order;
  // Four steps over three controls that can take the focus, so the last step shows that the order
  // starts again.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pm_.SetNextTabControl(true));
    order.push_back(pm_.GetFocus()->GetName());
  }
  // The disabled button is skipped; the floating one is last; then round again.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"b", L"o", L"float", L"b"}));
  pm_.SetNextTabControl(false);
  EXPECT_EQ(pm_.GetFocus()->GetName(), L"float");
  pm_.SetFocus(o_);
  LRESULT r;
  // The key press alone does it; no key-up message is sent. The returned true says that the
  // manager used the message.
  EXPECT_TRUE(pm_.MessageHandler(WM_KEYDOWN, VK_SPACE, 0, r));
  EXPECT_TRUE(o_->IsSelected());
  EXPECT_EQ(rec_.Count(L"click", L"o"), 1);
  // Hiding the focused control takes the focus away.
  o_->SetVisible(false);
  EXPECT_EQ(pm_.GetFocus(), nullptr);
}

// --- pictures by DPI -------------------------------------------------------------

TEST(Pictures, VariantForTheDpiOrTheBasePictureScaled) {
  // The bytes are BMP under .png names, which works because the decoder goes by content. The
  // variant is 7 wide and not 6, so its factor of 7 / 4 = 1.75 cannot be mistaken for the plain
  // scale of 1.5.
  SkinArchive skin({{"Image/p.png", MakeBmp(4, 2, RGB(255, 0, 0)), true},
                    {"Image/p@150.png", MakeBmp(7, 4, RGB(0, 255, 0)), true},
                    {"Image/v.svg", "<svg width='8' height='4'><rect width='8' height='4' fill='#00f'/></svg>", true}});
  struct Case {
    const wchar_t* file;
    int dpi;
    UINT width;
    // Width of the loaded bitmap over the width of the base picture. It stays 1.0 where the base
    // itself is loaded, whatever the DPI.
    double fx;
    DWORD color;
  } cases[] = {
      {L"Image/p.png", 96, 4, 1.0, 0xFFFF0000},
      {L"Image/p.png", 120, 4, 1.0, 0xFFFF0000},   // no @125: the base, drawn scaled
      {L"Image/p.png", 144, 7, 1.75, 0xFF00FF00},  // the variant, its own size over the base's
      {L"Image/p.png", 192, 4, 1.0, 0xFFFF0000},
      {L"Image/v.svg", 144, 12, 1.5, 0xFF0000FF},  // drawn at the scale
  };
  for (const Case& c : cases) {
    // A new manager for each DPI, so a picture loaded in an earlier case cannot answer for this
    // one.
    CPaintManagerUI pm;
    pm.SetDPI(c.dpi);
    const ImageInfo* img = pm.GetImage(c.file);
    ASSERT_TRUE(img) << c.dpi;
    EXPECT_EQ(img->bitmap->GetWidth(), c.width) << c.dpi;
    EXPECT_DOUBLE_EQ(img->fx, c.fx) << c.dpi;
    Gdiplus::Color px;
    img->bitmap->GetPixel(0, 0, &px);
    EXPECT_EQ(px.GetValue(), c.color) << c.dpi;
  }
  CPaintManagerUI pm;
  EXPECT_EQ(pm.GetImage(L"Image/missing.png"), nullptr);
  EXPECT_EQ(pm.GetImage(L"Image/missing.png"), nullptr);  // asked again: still nothing, no crash
}

TEST(Pictures, ScaleSuffixes) {
  // 120 / 96 = 1.25 gives @125, while 110 does not reach that step and gets no suffix. From 192 on
  // it stays @200, so 288 asks for no larger variant.
  struct Case {
    int dpi;
    const wchar_t* suffix;
  } cases[] = {{96, L""}, {110, L""}, {120, L"@125"}, {144, L"@150"}, {168, L"@175"}, {192, L"@200"}, {288, L"@200"}};
  for (const Case& c : cases) EXPECT_EQ(CPaintManagerUI::ScaleSuffix(c.dpi), c.suffix) << c.dpi;
}

// --- the skin in several languages -------------------------------------------

TEST(SkinLanguages, ReferencesAreWholeValuesOfThePercentBraceForm) {
  // A reference has to fill the whole value and carry a non-empty id without blanks; dots, hyphens
  // and underscores are allowed in it. Text before or after the braces makes the value plain text,
  // to be shown as written.
  struct Case {
    const wchar_t* value;
    const wchar_t* id;  // null: no reference
  } cases[] = {
      {L"%{install_button}", L"install_button"}, {L"%{BtnInstall.text}", L"BtnInstall.text"},
      {L"%{a-b_2}", L"a-b_2"},
      // What skins write today stays text.
      {L"$global_install_path$", nullptr},       {L"安装中...  (75%)", nullptr},
      {L"%{}", nullptr},                         {L"%{a b}", nullptr},
      {L"Install %{x}", nullptr},                {L"%{x} now", nullptr},
      {L"%{x", nullptr},                         {L"", nullptr},
  };
  for (const Case& c : cases) {
    std::wstring id;
    EXPECT_EQ(SkinStrings::IsReference(c.value, &id), c.id != nullptr) << c.value;
    if (c.id) {
      EXPECT_EQ(id, c.id) << c.value;
    }
  }
}

TEST(SkinLanguages, IdsResolveAlongTheChainThenTheSkinsOtherTables) {
  SkinStrings s;
  // Builds new tables for each call, so nothing a call to Set does with its argument can reach the
  // next case.
  auto tables = [] {
    return std::map<std::wstring, std::map<std::wstring, std::wstring>>{
        {L"zh-CN", {{L"install", L"快速安装"}, {L"browse", L"浏览"}, {L"only_zh", L"中文"}}},
        {L"en-US", {{L"install", L"Install now"}, {L"browse", L"Browse"}}},
        {L"zh-TW", {{L"install", L"快速安裝"}}},
    };
  };
  struct Case {
    std::vector<std::wstring> chain;
    const wchar_t* id;
    const wchar_t* text;  // null: no table holds it
    // The first language of the chain that has a table, spelled as the table's tag and not as the
    // chain wrote it. It stays the same when a single text comes from the fall-back table.
    const wchar_t* language;
  } cases[] = {
      {{L"en-US", L"zh-CN"}, L"install", L"Install now", L"en-US"},  // the first language
      {{L"en-US", L"zh-CN"}, L"only_zh", L"中文", L"en-US"},          // its fall-back
      {{L"zh-TW", L"zh-CN"}, L"browse", L"浏览", L"zh-TW"},
      {{L"zh-TW", L"zh-CN"}, L"install", L"快速安裝", L"zh-TW"},
      {{L"EN-us"}, L"install", L"Install now", L"en-US"},             // tags compare without case
      {{L"fr-FR", L"zh-CN"}, L"install", L"快速安装", L"zh-CN"},      // a language without a table is skipped
      {{L"en-US", L"zh-CN"}, L"missing", nullptr, L"en-US"},
      {{}, L"install", L"Install now", L"en-US"},                     // no chain: the tables by tag
  };
  for (const Case& c : cases) {
    // The same object is filled again for each case, so Set has to replace both tables and
    // language and keep nothing of the earlier ones.
    s.Set(tables(), c.chain);
    // A marker value: if the id is in no table, Resolve must return false and leave the caller's
    // text alone.
    std::wstring text = L"unchanged";
    EXPECT_EQ(s.Resolve(c.id, &text), c.text != nullptr) << c.id;
    EXPECT_EQ(text, c.text ? c.text : L"unchanged") << c.id;
    EXPECT_EQ(s.Language(), c.language) << c.id;
  }
  // A skin with one table speaks it whatever the chain asks for.
  s.Set({{L"en-US", {{L"install", L"Install now"}}}}, {L"zh-CN"});
  std::wstring text;
  // Apply takes any attribute value. A reference is replaced by its text, plain text is passed
  // through with true, and an unknown id gives false.
  EXPECT_TRUE(s.Apply(L"%{install}", &text));
  EXPECT_EQ(text, L"Install now");
  EXPECT_EQ(s.Language(), L"en-US");
  EXPECT_TRUE(s.Apply(L"$global_install_path$", &text));
  EXPECT_EQ(text, L"$global_install_path$");
  EXPECT_FALSE(s.Apply(L"%{other}", &text));
  // Without tables the chain names the language (fonts and pictures follow it).
  s.Set({}, {L"zh-TW", L"zh-CN"});
  EXPECT_EQ(s.Language(), L"zh-TW");
  // The tag is the file name without its extension, for files lying directly in the Lang folder.
  // Folder and extension match in any letter case, while the tag keeps its own spelling. Other
  // paths give an empty tag and are not taken for tables.
  EXPECT_EQ(SkinStrings::TableTag("Lang/en-US.xml"), L"en-US");
  EXPECT_EQ(SkinStrings::TableTag("lang/zh-TW.XML"), L"zh-TW");
  EXPECT_EQ(SkinStrings::TableTag("Lang/sub/en-US.xml"), L"");
  EXPECT_EQ(SkinStrings::TableTag("Layout/Layout.xml"), L"");
}

namespace {
// Names an id in each of three attributes, text, tooltip and accname, so a check that looks at
// just one of them misses the others. Image/qr.png is not packed by the tests that use this
// layout, and the skin is accepted all the same.
const char kLangLayout[] =
    "<Window size='200,100'><Include source='font.xml'/><VerticalLayout>"
    "<Button name='install' text='%{install}' tooltip='%{tip}' />"
    "<Label name='qr' bkimage='Image/qr.png' accname='%{qr}' />"
    "<Label name='plain' text='$global_install_path$' />"
    "</VerticalLayout></Window>";
// The attribute name.zh-CN replaces the face when that language is in use; other languages get the
// plain name.
const char kLangFonts[] = "<Fonts><Font id='0' name='Tahoma' name.zh-CN='WenQuanYi Micro Hei' default='true'/></Fonts>";

std::string Table(const char* entries) {
  return std::string("<?xml version='1.0' encoding='utf-8'?><Strings>") + entries + "</Strings>";
}
}  // namespace

TEST(SkinLanguages, TheSkinIsRefusedWhenANamedIdIsInNoTable) {
  const std::string en = Table("<String id='install'>Install now</String><String id='tip'>Install</String>"
                               "<String id='qr'>App download code</String>");
  struct Case {
    const char* what;
    std::vector<ZipEntry> tables;
    // An id is good enough if some table has it, even when the preferred language lacks it. A
    // table that cannot be parsed spoils the skin although the other table holds every id, and a
    // layout that names ids needs at least one table.
    bool usable;
  } cases[] = {
      {"every id in the one table", {{"Lang/en-US.xml", en, true}}, true},
      {"an id only in the fall-back table",
       {{"Lang/en-US.xml", Table("<String id='install'>Install now</String><String id='tip'>Install</String>"), true},
        {"Lang/zh-CN.xml", Table("<String id='qr'>二维码</String>"), true}},
       true},
      {"an id in no table", {{"Lang/en-US.xml", Table("<String id='install'>Install now</String>"), true}}, false},
      {"no tables at all", {}, false},
      {"a table that is no XML", {{"Lang/en-US.xml", en, true}, {"Lang/zh-CN.xml", "<Strings><String", true}}, false},
      {"a table of another root", {{"Lang/en-US.xml", "<Texts/>", true}}, false},
  };
  for (const Case& c : cases) {
    std::vector<ZipEntry> files = {{"Layout/Layout.xml", kLangLayout, true}, {"font.xml", kLangFonts, true}};
    // The tables vary while layout and fonts stay the same, so the verdict of a case depends on
    // its tables alone.
    files.insert(files.end(), c.tables.begin(), c.tables.end());
    std::string zip = MakeZip(files);
    EXPECT_EQ(CPaintManagerUI::SetResourceZip(zip.data(), zip.size(), {L"en-US", L"zh-CN"}), c.usable) << c.what;
    CPaintManagerUI::ClearResourceZip();
  }
}

TEST(SkinLanguages, ControlsShowTheChosenLanguageAndItsFontFace) {
  const std::string en = Table("<String id='install'>Install now</String><String id='tip'>Install</String>"
                               "<String id='qr'>App download code</String>");
  const std::string zh = Table("<String id='install'>快速安装</String><String id='tip'>安装</String>"
                               "<String id='qr'>APP下载二维码</String>");
  // Built once and kept for both rounds, because the bytes have to stay in place while they are
  // set as the archive.
  std::string zip = MakeZip({{"Layout/Layout.xml", kLangLayout, true}, {"font.xml", kLangFonts, true},
                             {"Lang/en-US.xml", en, true}, {"Lang/zh-CN.xml", zh, true}});
  struct Case {
    std::vector<std::wstring> chain;
    const wchar_t *text, *tooltip, *accname, *face;
  } cases[] = {
      {{L"en-US", L"zh-CN"}, L"Install now", L"Install", L"App download code", L"Tahoma"},
      {{L"zh-CN"}, L"快速安装", L"安装", L"APP下载二维码", L"WenQuanYi Micro Hei"},
  };
  for (const Case& c : cases) {
    // The language is settled here, before the layout is built: the builder puts the resolved
    // texts into the controls as it creates them.
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), zip.size(), c.chain));
    CPaintManagerUI pm;
    std::unique_ptr<CControlUI> root(CDialogBuilder().Create(L"Layout/Layout.xml", &pm));
    ASSERT_TRUE(root);
    // release() passes the tree on to the manager. Keeping it in the unique_ptr as well would
    // delete it twice.
    pm.AttachDialog(root.release());
    EXPECT_EQ(pm.FindControl(L"install")->GetText(), c.text);
    EXPECT_EQ(pm.FindControl(L"install")->GetToolTip(), c.tooltip);
    EXPECT_EQ(pm.FindControl(L"qr")->GetAccName(), c.accname);
    EXPECT_EQ(pm.FindControl(L"plain")->GetText(), L"$global_install_path$");
    LOGFONTW lf{};
    // GetObjectW fills the structure with what the font was created from and gives 0 on failure,
    // for instance for a null font.
    ASSERT_TRUE(GetObjectW(pm.GetFont(0), sizeof(lf), &lf));
    EXPECT_STREQ(lf.lfFaceName, c.face);
    CPaintManagerUI::ClearResourceZip();
  }
  // A layout built without a checked skin shows an unknown id as written.
  CPaintManagerUI pm;
  std::unique_ptr<CControlUI> root(CDialogBuilder().CreateFromText("<Window><Label name='x' text='%{nope}'/></Window>", &pm));
  ASSERT_TRUE(root);
  // The only child of the Window element is the root itself, so the label's text can be read from
  // it directly. The archive has been cleared, so there is no table to look in.
  EXPECT_EQ(root->GetText(), L"%{nope}");
}

TEST(SkinLanguages, ThePicturesOfTheLanguageComeBeforeThePlainOnes) {
  // The language is inserted right after the Image folder, in front of any deeper folders.
  // Pictures elsewhere and an empty language have no variant, shown by an empty path.
  EXPECT_EQ(SkinStrings::PictureVariant(L"Image/BkViewInit.png", L"en-US"), L"Image/en-US/BkViewInit.png");
  EXPECT_EQ(SkinStrings::PictureVariant(L"Image/art/x.svg", L"zh-TW"), L"Image/zh-TW/art/x.svg");
  EXPECT_EQ(SkinStrings::PictureVariant(L"Other/x.png", L"en-US"), L"");
  EXPECT_EQ(SkinStrings::PictureVariant(L"Image/x.png", L""), L"");
  // The colours tell the files apart: red is the plain base, yellow the plain @150, green the
  // en-US base and blue the en-US @150. The empty tables make both languages available, so zh-CN
  // can be chosen without having a picture of its own.
  std::string zip = MakeZip({{"Lang/en-US.xml", Table(""), true},
                             {"Lang/zh-CN.xml", Table(""), true},
                             {"Image/p.png", MakeBmp(4, 2, RGB(255, 0, 0)), true},
                             {"Image/p@150.png", MakeBmp(7, 4, RGB(255, 255, 0)), true},
                             {"Image/en-US/p.png", MakeBmp(4, 2, RGB(0, 255, 0)), true},
                             {"Image/en-US/p@150.png", MakeBmp(7, 4, RGB(0, 0, 255)), true},
                             {"Image/en-US/only@150.png", MakeBmp(7, 4, RGB(0, 0, 255)), true},
                             {"Image/only.png", MakeBmp(4, 2, RGB(255, 0, 0)), true}});
  struct Case {
    std::vector<std::wstring> chain;
    const wchar_t* file;
    int dpi;
    // Together with the colour this shows which file was loaded, since base pictures are 4 wide
    // and variants 7. In the last case en-US has just the @150 of the picture and no base, so its
    // folder is passed over and the plain base is used.
    UINT width;
    DWORD color;
  } cases[] = {
      {{L"en-US"}, L"Image/p.png", 96, 4, 0xFF00FF00},
      {{L"en-US"}, L"Image/p.png", 144, 7, 0xFF0000FF},   // the language's own @150
      {{L"en-US"}, L"Image/p.png", 120, 4, 0xFF00FF00},   // no @125 of it: its base, scaled
      {{L"zh-CN"}, L"Image/p.png", 96, 4, 0xFFFF0000},    // no zh-CN picture: the plain one
      {{L"zh-CN"}, L"Image/p.png", 144, 7, 0xFFFFFF00},
      // A language variant exists only where its base picture does.
      {{L"en-US"}, L"Image/only.png", 144, 4, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), zip.size(), c.chain));
    CPaintManagerUI pm;
    pm.SetDPI(c.dpi);
    const ImageInfo* img = pm.GetImage(c.file);
    ASSERT_TRUE(img) << c.dpi;
    EXPECT_EQ(img->bitmap->GetWidth(), c.width) << c.dpi;
    Gdiplus::Color px;
    img->bitmap->GetPixel(0, 0, &px);
    EXPECT_EQ(px.GetValue(), c.color) << c.chain[0] << " " << c.dpi;
    CPaintManagerUI::ClearResourceZip();
  }
}

TEST(FontFallback, AFaceWithTheGlyphsOfTheTextIsChosen) {
  // Wine's Tahoma has no Chinese; the test prefix's WenQuanYi Micro Hei has.
  UniqueMemoryDcForTest dc;
  LOGFONTW lf{};
  // A negative height asks for a character height of 12 pixels rather than a cell height. The same
  // value is looked for further down to prove that the substitute font keeps the size.
  lf.lfHeight = -12;
  lf.lfCharSet = DEFAULT_CHARSET;
  const std::vector<std::wstring> faces = {L"Tahoma", L"WenQuanYi Micro Hei"};
  // The result is an index into faces, and the first face that covers the whole text wins. The
  // mixed text therefore needs face 1, although its Latin part alone would be satisfied by face 0;
  // -1 means that no face will do.
  EXPECT_EQ(FirstFaceWithGlyphs(dc.dc, lf, faces, L"Install now"), 0);
  EXPECT_EQ(FirstFaceWithGlyphs(dc.dc, lf, faces, L"露莫桌面日历"), 1);
  EXPECT_EQ(FirstFaceWithGlyphs(dc.dc, lf, faces, L"Acme 露莫"), 1);
  EXPECT_EQ(FirstFaceWithGlyphs(dc.dc, lf, {L"Tahoma"}, L"露莫"), -1);
  EXPECT_EQ(FirstFaceWithGlyphs(dc.dc, lf, {L"Tahoma"}, L"\r\n"), 0);  // nothing drawn, nothing missing

  // The paint manager draws with the skin's face where it can, another where not.
  CPaintManagerUI pm;
  pm.AddFont(0, L"Tahoma", 12, false, false, false, true);
  HFONT latin = pm.GetFontFor(0, L"Install now");
  // The same handle, not just an equal font: where the skin's own face has the glyphs no second
  // font is made.
  EXPECT_EQ(latin, pm.GetFont(0));
  HFONT chinese = pm.GetFontFor(0, L"您已安装成功");
  ASSERT_NE(chinese, pm.GetFont(0));
  // FontHasGlyphs looks at the font selected into the DC, so the font under test has to be
  // selected first and the old one put back before the DC is deleted.
  HGDIOBJ old = SelectObject(dc.dc, chinese);
  EXPECT_TRUE(FontHasGlyphs(dc.dc, L"您已安装成功"));
  LOGFONTW got{};
  GetObjectW(chinese, sizeof(got), &got);
  EXPECT_EQ(got.lfHeight, -12);  // same size and style, another face
  SelectObject(dc.dc, old);
  // Asking again gives the same handle, so a text painted over and over does not create a font
  // each time.
  EXPECT_EQ(pm.GetFontFor(0, L"您已安装成功"), chinese);
}

// --- a real window: timers and notifications ----------------------------------

namespace {
class TimerWindow : public WindowImplBase {
 public:
  // Registered in InitWindow and public, so tests can read and clear it while the window is
  // running.
  Recorder rec;
  // GetSkinFile returns this while the window is being created, so a test that wants another
  // layout has to set it before Create.
  std::wstring skin = L"Layout/Layout.xml";

 protected:
  const wchar_t* GetWindowClassName() const override { return L"KetraUiTestWindow"; }
  std::wstring GetSkinFile() override { return skin; }
  void InitWindow() override { m_pm.AddNotifier(&rec); }
};

// Dispatches the thread's messages for about ms milliseconds. Timers, posted actions and event
// hooks do nothing until this runs. There is no TranslateMessage, so key messages dispatched here
// do not turn into characters.
void Pump(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  MSG msg;
  // The signed difference stays right when the tick count passes its largest value and starts
  // again at 0; comparing the two counts directly would end the loop at once or far too late.
  while (int(end - GetTickCount()) > 0) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
}
}  // namespace

TEST(Window, TimersNotifyTheirControlUntilKilled) {
  SkinArchive skin({{"Layout/Layout.xml",
                     "<Window size='200,100'><VerticalLayout><Label name='a'/><Label name='b'/></VerticalLayout></Window>", true}});
  TimerWindow w;
  ASSERT_TRUE(w.Create(nullptr, L"t", WS_POPUP, 0));
  CPaintManagerUI& pm = w.GetPaintManager();
  CControlUI *a = pm.FindControl(L"a"), *b = pm.FindControl(L"b");
  ASSERT_TRUE(a && b);
  // Both timers run in one window, so the id in the message and the control it is reported for
  // have to be kept together. Checking params against the sender afterwards shows that they were
  // not mixed up.
  ASSERT_TRUE(pm.SetTimer(a, 1989, 20));
  ASSERT_TRUE(pm.SetTimer(b, 1990, 20));
  Pump(300);
  // About 15 ticks fit into 300 ms at 20 ms each. Asking for just 2 keeps a slow machine from
  // failing the test.
  EXPECT_GE(w.rec.Count(L"timer", L"a"), 2);
  EXPECT_GE(w.rec.Count(L"timer", L"b"), 2);
  for (size_t i = 0; i < w.rec.seen.size(); ++i)
    EXPECT_EQ(w.rec.params[i], w.rec.seen[i].second == L"a" ? 1989u : 1990u);
  EXPECT_TRUE(pm.KillTimer(a, 1989));
  // The timer is gone after the first call, and a second one has to say so instead of reporting
  // success.
  EXPECT_FALSE(pm.KillTimer(a, 1989));
  // Lets a tick that was already on its way arrive before the record is cleared; otherwise it
  // could be counted as one sent after the kill.
  Pump(50);
  w.rec.seen.clear();
  Pump(200);
  EXPECT_EQ(w.rec.Count(L"timer", L"a"), 0);
  EXPECT_GE(w.rec.Count(L"timer", L"b"), 2);
}

TEST(Window, MissingLayoutMakesNoWindowAndBrokenLayoutAnEmptyOne) {
  SkinArchive skin({{"Layout/Broken.xml", "<Window size='200,100'><VerticalLayout>", true}});
  TimerWindow missing;
  // The default file, Layout/Layout.xml, is not in this archive, so no window is made. A file that
  // is present but has broken XML is treated differently: the archive is accepted and the window
  // comes up with a root and no named controls.
  EXPECT_EQ(missing.Create(nullptr, L"t", WS_POPUP, 0), nullptr);
  TimerWindow broken;
  broken.skin = L"Layout/Broken.xml";
  ASSERT_TRUE(broken.Create(nullptr, L"t", WS_POPUP, 0));
  ASSERT_TRUE(broken.GetPaintManager().GetRoot());
  EXPECT_EQ(broken.GetPaintManager().FindControl(L"anything"), nullptr);
}

TEST_F(SkinLayout, CaptionDragAreaIsTheTop66PixelsOutsideButtons) {
  struct Case {
    POINT pt;
    bool caption;
  } cases[] = {
      {{274, 5}, true},    {{20, 65}, true},   {{274, 66}, false}, {{274, 200}, false},
      {{530, 18}, false},  // the close button
      {{502, 18}, false},  // the minimise button
      {{480, 18}, true},   // the caption row's spacer drags
  };
  for (const Case& c : cases) EXPECT_EQ(pm_.IsCaptionPoint(c.pt), c.caption) << c.pt.x << "," << c.pt.y;
  pm_.SetDPI(144);
  pm_.Layout();
  // The 66 pixels grow with the DPI: 66 * 1.5 = 99, so row 98 still drags the window and row 99 no
  // longer does.
  EXPECT_TRUE(pm_.IsCaptionPoint(POINT{400, 98}));
  EXPECT_FALSE(pm_.IsCaptionPoint(POINT{400, 99}));
}

TEST(Window, MinButtonMinimisesTheWindow) {
  SkinArchive skin({{"Layout/Layout.xml",
                     "<Window size='200,100'><HorizontalLayout><Control/><Button name='minbtn' width='16' height='16'/>"
                     "</HorizontalLayout></Window>",
                     true}});
  TimerWindow w;
  // The test installs no handler of its own; the name minbtn alone makes the window minimise. The
  // recorder still gets the click, so the built-in action does not swallow the notification.
  ASSERT_TRUE(w.Create(nullptr, L"t", WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, 0));
  w.ShowWindow();
  Pump(50);
  CPaintManagerUI& pm = w.GetPaintManager();
  pm.Layout();
  POINT p = Center(pm.FindControl(L"minbtn"));
  pm.OnButtonDown(p);
  pm.OnButtonUp(p);
  // Gives the window time to process its messages before its state is read.
  Pump(100);
  EXPECT_EQ(w.rec.Count(L"click", L"minbtn"), 1);
  EXPECT_TRUE(IsIconic(w.GetHWND()));
}

// --- screen readers ------------------------------------------------------------

namespace {
// The picture files do not exist; what counts is whether normalimage is given. A button that has
// it reads as a push button, while one without it, like 'link', reads as a link. 'both' carries
// all three possible names to show which of them wins.
const char kReadable[] = R"(<Window size='300,400'><VerticalLayout>
  <Button name='btn' text='Go' normalimage='b.png' height='20'/>
  <Button name='pic' tooltip='Close' normalimage='b.png' height='20'/>
  <Button name='bare' accname='Browse' normalimage='b.png' height='20'/>
  <Button name='both' text='Start' tooltip='Starts it' accname='Unused' normalimage='b.png' height='20'/>
  <Button name='link' text='Licence' height='20'/>
  <Option name='on' text='Shortcut' selected='true' normalimage='c.png' height='20'/>
  <Option name='off' text='Autostart' normalimage='c.png' height='20'/>
  <Button name='dis' text='Install' enabled='false' normalimage='b.png' height='20'/>
  <Label name='lbl' text='Hello' height='20'/>
  <Label name='logo' bkimage='logo.png' height='10'/>
  <Label name='qr' bkimage='qr.png' accname='QR code' height='10'/>
  <Progress name='bar' min='0' max='200' value='50' height='5'/>
  <Control name='spacer'/>
  <HorizontalLayout name='row' height='20' visible='false'>
    <Button name='hidden' text='Hidden' normalimage='b.png' width='50'/>
  </HorizontalLayout>
</VerticalLayout></Window>)";
}  // namespace

// Asks the helper functions directly, with neither window nor COM, and so covers each kind of
// control cheaply. The first name found counts, in the order text, tooltip, accname: 'both' is
// read as "Start" and its accname goes unused.
TEST(Accessible, RoleNameStateValueAndActionByControlKind) {
  CPaintManagerUI pm;
  CControlUI* root = CDialogBuilder().CreateFromText(kReadable, &pm);
  ASSERT_TRUE(root);
  pm.AttachDialog(root);
  pm.Layout();
  const LONG focusable = STATE_SYSTEM_FOCUSABLE;
  struct Case {
    const wchar_t* control;
    // 0 marks a control that readers are not told about, such as a spacer or a picture without a
    // name. Its state is not compared, as nobody will ask for it.
    LONG role;
    const wchar_t* name;
    LONG state;
    // Filled in for progress bars: 50 on a scale from 0 to 200 is 25%. For the other kinds in this
    // table the value is empty.
    const wchar_t* value;
    const wchar_t* action;
  } cases[] = {
      {L"btn", ROLE_SYSTEM_PUSHBUTTON, L"Go", focusable, L"", L"按下"},
      {L"pic", ROLE_SYSTEM_PUSHBUTTON, L"Close", focusable, L"", L"按下"},  // picture only: its tooltip
      {L"bare", ROLE_SYSTEM_PUSHBUTTON, L"Browse", focusable, L"", L"按下"},  // neither: the skin's accname
      {L"both", ROLE_SYSTEM_PUSHBUTTON, L"Start", focusable, L"", L"按下"},
      {L"link", ROLE_SYSTEM_LINK, L"Licence", focusable | STATE_SYSTEM_LINKED, L"", L"跳转"},
      {L"on", ROLE_SYSTEM_CHECKBUTTON, L"Shortcut", focusable | STATE_SYSTEM_CHECKED, L"", L"取消选中"},
      {L"off", ROLE_SYSTEM_CHECKBUTTON, L"Autostart", focusable, L"", L"选中"},
      {L"dis", ROLE_SYSTEM_PUSHBUTTON, L"Install", STATE_SYSTEM_UNAVAILABLE, L"", L"按下"},
      {L"lbl", ROLE_SYSTEM_STATICTEXT, L"Hello", STATE_SYSTEM_READONLY, L"", L""},
      {L"logo", 0, L"", 0, L"", L""},  // a picture nobody named is decoration
      {L"qr", ROLE_SYSTEM_GRAPHIC, L"QR code", STATE_SYSTEM_READONLY, L"", L""},
      {L"bar", ROLE_SYSTEM_PROGRESSBAR, L"", STATE_SYSTEM_READONLY, L"25%", L""},
      {L"spacer", 0, L"", 0, L"", L""},
      {L"hidden", ROLE_SYSTEM_PUSHBUTTON, L"Hidden", STATE_SYSTEM_INVISIBLE, L"", L"按下"},
  };
  for (const Case& c : cases) {
    CControlUI* control = pm.FindControl(c.control);
    ASSERT_TRUE(control) << c.control;
    EXPECT_EQ(AccRole(control), c.role) << c.control;
    EXPECT_EQ(AccName(control), c.name) << c.control;
    if (c.role) {
      EXPECT_EQ(AccState(control), c.state) << c.control;
    }
    EXPECT_EQ(AccValue(control), c.value) << c.control;
    EXPECT_EQ(AccDefaultAction(control), c.action) << c.control;
  }
  // The children: what has a role and is shown, in tree order.
  std::vector<std::wstring> kids;
  // Lists what is shown at the moment. A disabled button belongs to it, as readers announce it as
  // unavailable; the button in the invisible row does not.
  for (CControlUI* c : AccChildren(&pm)) kids.push_back(c->GetName());
  EXPECT_EQ(kids, (std::vector<std::wstring>{L"btn", L"pic", L"bare", L"both", L"link", L"on", L"off", L"dis", L"lbl",
                                             L"qr", L"bar"}));
  // Ids are places in the whole tree: they outlive a change of what is shown.
  CControlUI* hidden = pm.FindControl(L"hidden");
  // Taken while the control is hidden and compared after the row is shown. If ids were positions
  // among the visible children, a reader's stored id would suddenly mean another control.
  LONG id = AccChildId(&pm, hidden);
  pm.FindControl(L"row")->SetVisible(true);
  EXPECT_EQ(AccChildId(&pm, hidden), id);
  EXPECT_EQ(AccControlById(&pm, id), hidden);
  EXPECT_EQ(AccState(hidden), focusable);
  EXPECT_EQ(AccChildren(&pm).back(), hidden);
  // The value follows the bar; state follows the option and focus.
  static_cast<CProgressUI*>(pm.FindControl(L"bar"))->SetValue(300);
  EXPECT_EQ(AccValue(pm.FindControl(L"bar")), L"100%");
  auto* off = static_cast<COptionUI*>(pm.FindControl(L"off"));
  off->Selected(true);
  pm.SetFocus(off);
  EXPECT_EQ(AccState(off), focusable | STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSED);
}

namespace {
// Wraps a child id the way IAccessible takes it. CHILDID_SELF, which is 0, means the object
// itself. The variant holds a plain number, so there is nothing to clear afterwards.
VARIANT Child(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// Gives an empty string both for a failed call and for a missing name; tests that must tell them
// apart call get_accName themselves. SysFreeString accepts null, so the string is freed on each
// path.
std::wstring NameOf(IAccessible* acc, LONG id) {
  BSTR b = nullptr;
  std::wstring out;
  if (SUCCEEDED(acc->get_accName(Child(id), &b)) && b) out = b;
  SysFreeString(b);
  return out;
}

struct EventLog {
  // A hook callback gets no pointer of the caller's own, so the log in use is reached through this
  // static. One log can record at a time, and null switches recording off.
  static EventLog* current;
  std::vector<std::pair<DWORD, LONG>> seen;  // event, child id
  // Keeps events about the client object alone. Carets, scroll bars and other parts of a window
  // raise events too and would spoil the counts.
  static void CALLBACK Hook(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
    if (current && object == OBJID_CLIENT) current->seen.push_back({event, child});
  }
  int Count(DWORD event, LONG child) const {
    int n = 0;
    for (auto& s : seen) n += s.first == event && s.second == child;
    return n;
  }
};
EventLog* EventLog::current = nullptr;

// The two pages have different children, so switching the tab changes what readers see. The box is
// a RichEdit with its own window, which makes it an object of its own and not a simple element.
const char kReadableWindow[] = R"(<Window size='300,200'><VerticalLayout>
  <TabLayout name='tab'>
    <VerticalLayout name='first'>
      <Button name='go' text='Go' normalimage='b.png' height='30'/>
      <Option name='opt' text='Option' normalimage='c.png' height='20'/>
      <RichEdit name='box' accname='Folder' text='C:\Lumo' height='30'/>
    </VerticalLayout>
    <VerticalLayout name='second'>
      <Progress name='bar' height='10'/>
      <Button name='done' text='Done' normalimage='b.png' height='30'/>
    </VerticalLayout>
  </TabLayout>
</VerticalLayout></Window>)";

// That layout in a real window, shown and laid out.
struct ReadableWindow {
  // Declared before the window, so it is created first and destroyed last, and the layout is in
  // place for as long as the window lives.
  SkinArchive skin{{{"Layout/Layout.xml", kReadableWindow, true}}};
  TimerWindow w;
  // Returns false if no window could be made, which callers must assert on. The size matches the
  // 300 x 200 of the layout, and the layout is run once more so that positions are final when this
  // returns.
  bool Show(const wchar_t* title) {
    if (!w.Create(nullptr, title, WS_POPUP | WS_CLIPCHILDREN, 0, 100, 50, 300, 200)) return false;
    w.ShowWindow();
    Pump(50);
    w.GetPaintManager().Layout();
    return true;
  }
};
}  // namespace

TEST(Accessible, ClientObjectChildrenActionsAndDisconnection) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // Inner scope: the window and the interfaces obtained from it have to be gone before
    // CoUninitialize runs below.
    ReadableWindow readable;
    ASSERT_TRUE(readable.Show(L"Readable"));
    TimerWindow& w = readable.w;
    CPaintManagerUI& pm = w.GetPaintManager();

    IAccessible* root = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(w.GetHWND(), DWORD(OBJID_CLIENT), IID_IAccessible,
                                         reinterpret_cast<void**>(&root)),
              S_OK);
    ASSERT_TRUE(root);
    VARIANT role;
    EXPECT_EQ(root->get_accRole(Child(CHILDID_SELF), &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_CLIENT);
    EXPECT_EQ(NameOf(root, CHILDID_SELF), L"Readable");

    // AccessibleChildren: two simple elements and the folder box's object.
    LONG count = 0;
    EXPECT_EQ(root->get_accChildCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    VARIANT kids[3];
    LONG got = 0;
    // Simple elements come back as numbers, to be asked about through root. The box comes back as
    // an object with a reference that belongs to the caller.
    ASSERT_EQ(AccessibleChildren(root, 0, 3, kids, &got), S_OK);
    ASSERT_EQ(got, 3);
    ASSERT_EQ(kids[0].vt, VT_I4);
    ASSERT_EQ(kids[1].vt, VT_I4);
    ASSERT_EQ(kids[2].vt, VT_DISPATCH);
    EXPECT_EQ(NameOf(root, kids[0].lVal), L"Go");
    EXPECT_EQ(NameOf(root, kids[1].lVal), L"Option");
    IAccessible* box = nullptr;
    // QueryInterface adds a reference of its own, so the one held by the variant can be cleared
    // next while box stays usable until its Release at the end.
    ASSERT_EQ(kids[2].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&box)), S_OK);
    VariantClear(&kids[2]);
    EXPECT_EQ(box->get_accRole(Child(CHILDID_SELF), &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
    EXPECT_EQ(NameOf(box, CHILDID_SELF), L"Folder");
    BSTR value = nullptr;
    EXPECT_EQ(box->get_accValue(Child(CHILDID_SELF), &value), S_OK);
    EXPECT_EQ(std::wstring(value ? value : L""), L"C:\\Lumo");
    SysFreeString(value);
    // The box's window answers readers with the same object.
    HWND edit = static_cast<CRichEditUI*>(pm.FindControl(L"box"))->GetHostWindow();
    IAccessible* from_edit = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(edit, DWORD(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&from_edit)),
              S_OK);
    EXPECT_EQ(NameOf(from_edit, CHILDID_SELF), L"Folder");
    from_edit->Release();

    // Location in screen pixels; hit-testing finds the control there.
    long x = 0, y = 0, cx = 0, cy = 0;
    LONG go = kids[0].lVal, opt = kids[1].lVal;
    EXPECT_EQ(root->accLocation(&x, &y, &cx, &cy, Child(go)), S_OK);
    RECT pos = pm.FindControl(L"go")->GetPos();
    POINT origin{0, 0};
    // Control positions are relative to the client area while readers work in screen pixels, so
    // the window's origin has to be added before comparing.
    ClientToScreen(w.GetHWND(), &origin);
    EXPECT_EQ(x, origin.x + pos.left);
    EXPECT_EQ(y, origin.y + pos.top);
    EXPECT_EQ(cx, pos.right - pos.left);
    EXPECT_EQ(cy, pos.bottom - pos.top);
    VARIANT hit;
    EXPECT_EQ(root->accHitTest(x + 2, y + 2, &hit), S_OK);
    EXPECT_EQ(hit.vt, VT_I4);
    EXPECT_EQ(hit.lVal, go);

    // Focus moved by the toolkit is the reader's focus, and the reverse.
    pm.SetFocus(pm.FindControl(L"go"));
    VARIANT focus;
    EXPECT_EQ(root->get_accFocus(&focus), S_OK);
    EXPECT_EQ(focus.vt, VT_I4);
    EXPECT_EQ(focus.lVal, go);
    EXPECT_EQ(root->accSelect(SELFLAG_TAKEFOCUS, Child(opt)), S_OK);
    EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"opt"));

    // The default action is a click, done from the message loop.
    w.rec.seen.clear();
    // The call returns before anything has happened; the count on the next line is still 0. The
    // click is done once messages are pumped, so a reader is not held up by what a click handler
    // does.
    EXPECT_EQ(root->accDoDefaultAction(Child(opt)), S_OK);
    EXPECT_EQ(w.rec.Count(L"selectchanged", L"opt"), 0);
    Pump(50);
    EXPECT_EQ(w.rec.Count(L"selectchanged", L"opt"), 1);
    VARIANT state;
    EXPECT_EQ(root->get_accState(Child(opt), &state), S_OK);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_CHECKED);

    // Another view: other children; the old ones answer as hidden.
    static_cast<CTabLayoutUI*>(pm.FindControl(L"tab"))->SelectItem(1, false);
    EXPECT_EQ(root->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    // The id was obtained while the first page was showing. It still finds its control, which now
    // answers as invisible and refuses its action, so a reader holding an old id gets an answer
    // and not some other control.
    EXPECT_EQ(root->get_accState(Child(go), &state), S_OK);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_INVISIBLE);
    EXPECT_EQ(root->accDoDefaultAction(Child(go)), E_FAIL);

    // Gone with the window: every call fails as disconnected, nothing crashes.
    w.Close();
    Pump(100);
    EXPECT_EQ(root->get_accChildCount(&count), RPC_E_DISCONNECTED);
    EXPECT_EQ(root->get_accName(Child(go), &value), RPC_E_DISCONNECTED);
    EXPECT_EQ(box->get_accName(Child(CHILDID_SELF), &value), RPC_E_DISCONNECTED);
    EXPECT_EQ(box->get_accValue(Child(CHILDID_SELF), &value), RPC_E_DISCONNECTED);
    // Releasing works after the window is gone and has to happen before the end of the scope,
    // since COM is shut down right after it.
    box->Release();
    root->Release();
  }
  CoUninitialize();
}

TEST(Accessible, EventsForFocusOptionsViewsAndAThrottledProgress) {
  ReadableWindow readable;
  ASSERT_TRUE(readable.Show(L"Events"));
  TimerWindow& w = readable.w;
  CPaintManagerUI& pm = w.GetPaintManager();
  EventLog log;
  EventLog::current = &log;
  // Out of context means that events are queued and the callback runs on this thread while it
  // pumps messages. The range from SHOW to VALUECHANGE includes the focus and state events counted
  // below; process and thread ids keep other programs out.
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, nullptr, &EventLog::Hook,
                                       GetCurrentProcessId(), GetCurrentThreadId(), WINEVENT_OUTOFCONTEXT);
  ASSERT_TRUE(hook);
  // Ids come from the whole tree, so they can be looked up after the tab has changed and the
  // controls of the first page are hidden.
  auto id = [&](const wchar_t* name) { return AccChildId(&pm, pm.FindControl(name)); };

  // Two steps, to go and then to opt, so that each gets exactly one focus event.
  pm.SetNextTabControl(true);
  pm.SetNextTabControl(true);
  static_cast<COptionUI*>(pm.FindControl(L"opt"))->Selected(true);
  static_cast<CTabLayoutUI*>(pm.FindControl(L"tab"))->SelectItem(1, false);
  // A burst of progress: the first and the last value, little between.
  auto* bar = static_cast<CProgressUI*>(pm.FindControl(L"bar"));
  // A hundred changes without a pause, more than a reader could speak. The pump that follows
  // leaves time for the last value, which is sent after a delay.
  for (int v = 1; v <= 100; ++v) bar->SetValue(v);
  Pump(200);
  UnhookWinEvent(hook);
  EventLog::current = nullptr;

  EXPECT_EQ(log.Count(EVENT_OBJECT_FOCUS, id(L"go")), 1);
  EXPECT_EQ(log.Count(EVENT_OBJECT_FOCUS, id(L"opt")), 1);
  EXPECT_EQ(log.Count(EVENT_OBJECT_STATECHANGE, id(L"opt")), 1);
  EXPECT_EQ(log.Count(EVENT_OBJECT_SHOW, CHILDID_SELF), 1);
  // Two events are the least that can carry both the first and the last value; a third is allowed
  // in case the burst runs past one interval of the throttle.
  int values = log.Count(EVENT_OBJECT_VALUECHANGE, id(L"bar"));
  EXPECT_GE(values, 2);
  EXPECT_LE(values, 3);
}

namespace {
// Changes the keyboard state of this thread, which GetKeyState reads. Sending key messages does
// not touch it, so a handler that asks for Ctrl would otherwise see it as up. 0x80 is the bit for
// a key that is down; the other keys are written back as they were.
void SetCtrl(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}
}  // namespace

TEST(Window, FolderBoxTakesTypingSelectionClipboardAndTab) {
  SkinArchive skin({{"Layout/Layout.xml",
                     "<Window size='300,100'><VerticalLayout>"
                     "<RichEdit name='e' height='30' text='$global_install_path$' textpadding='5,5,5,5'/>"
                     "<Button name='b' height='30'/></VerticalLayout></Window>",
                     true}});
  TimerWindow w;
  ASSERT_TRUE(w.Create(nullptr, L"t", WS_POPUP | WS_CLIPCHILDREN, 0));
  w.ShowWindow();
  CPaintManagerUI& pm = w.GetPaintManager();
  pm.Layout();
  auto* box = static_cast<CRichEditUI*>(pm.FindControl(L"e"));
  HWND edit = box->GetHostWindow();
  ASSERT_TRUE(edit);
  EXPECT_EQ(box->GetText(), L"$global_install_path$");

  // The box is a system edit window lying over the control's text area.
  RECT er;
  GetWindowRect(edit, &er);
  // A RECT is passed as two points, hence the 2, and goes from screen to client coordinates. The
  // text padding of 5 then gives a left edge of 5 and a right edge of 300 - 5 = 295.
  MapWindowPoints(nullptr, w.GetHWND(), reinterpret_cast<POINT*>(&er), 2);
  EXPECT_EQ(er.left, 5);
  EXPECT_EQ(er.top, 5);
  EXPECT_EQ(er.right, 295);

  pm.SetFocus(box);
  EXPECT_EQ(GetFocus(), edit);
  box->SetText(L"C:\\Lumo");
  // Seven characters are in the box, so this puts the caret at the end with nothing selected, and
  // the typed characters are appended.
  box->SetSel(7, 7);
  for (wchar_t ch : std::wstring(L"\\Cal")) SendMessageW(edit, WM_CHAR, ch, 1);
  EXPECT_EQ(box->GetText(), L"C:\\Lumo\\Cal");

  // Ctrl+A selects everything, Ctrl+C copies it, and Ctrl+V puts it back over a new selection.
  SetCtrl(true);
  SendMessageW(edit, WM_KEYDOWN, 'A', 1);
  SendMessageW(edit, WM_CHAR, 1, 1);  // the Ctrl+A character must not land in the text
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, WPARAM(&start), LPARAM(&end));
  EXPECT_EQ(start, 0u);
  // 7 characters from before and the 4 typed ones make 11, so the whole text is selected.
  EXPECT_EQ(end, 11u);
  SendMessageW(edit, WM_CHAR, 3, 1);  // Ctrl+C
  SetCtrl(false);
  box->SetText(L"D:\\");
  // An empty selection behind the three characters: the pasted text is added to "D:\" and replaces
  // nothing, which gives the long text expected below. Copy and paste go through the system
  // clipboard, whose former content is lost.
  box->SetSel(3, 3);
  SetCtrl(true);
  SendMessageW(edit, WM_CHAR, 0x16, 1);  // Ctrl+V
  SetCtrl(false);
  EXPECT_EQ(box->GetText(), L"D:\\C:\\Lumo\\Cal");

  // Tab leaves the box for the next control, and the window has the keyboard again.
  SendMessageW(edit, WM_KEYDOWN, VK_TAB, 1);
  // A real key press would bring this character as well. It must not reach the text, or each Tab
  // would leave a tab in the path.
  SendMessageW(edit, WM_CHAR, L'\t', 1);
  EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"b"));
  // The button has no window of its own, so the system's focus goes to the main window, which
  // passes keys on to the focused control.
  EXPECT_EQ(GetFocus(), w.GetHWND());
  EXPECT_EQ(box->GetText(), L"D:\\C:\\Lumo\\Cal");

  // A hidden box hides its window.
  box->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(edit));
}

// --- keyboard: tab order, keys, default and cancel buttons, focus outline -------

namespace {
std::vector<std::wstring> Names(const std::vector<CControlUI*>& controls) {
  std::vector<std::wstring> out;
  for (CControlUI* c : controls) out.push_back(c->GetName());
  return out;
}

// SetCtrl for any key. Callers have to set the key back to up, or the state stays in place for the
// tests that follow on this thread.
void SetKey(int vk, bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[vk] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}
}  // namespace

TEST(Keyboard, TabOrderIsReadingOrder) {
  // A control joins a line when it starts above the middle of the line's first control. Beside a
  // button from 0 to 40, one starting at 12 is on the same line and one starting at 24 begins the
  // next. Declaration order does not decide.
  struct Case {
    const char* what;
    const char* layout;
    std::vector<std::wstring> order;
  } cases[] = {
      {"columns declared first: rows still read across",
       "<HorizontalLayout>"
       "<VerticalLayout width='100'><Button name='a' height='20'/><Button name='c' height='20'/></VerticalLayout>"
       "<VerticalLayout width='100'><Button name='b' height='20'/><Option name='d' height='20'/></VerticalLayout>"
       "</HorizontalLayout>",
       {L"a", L"b", L"c", L"d"}},
      {"a floating button declared first goes where it lies",
       "<VerticalLayout><Button name='late' float='true' pos='200,70,250,90'/>"
       "<Button name='top' height='20'/><HorizontalLayout height='20'><Button name='left' width='50'/><Control/>"
       "<Button name='right' width='50'/></HorizontalLayout></VerticalLayout>",
       {L"top", L"left", L"right", L"late"}},
      {"a shorter control beside a tall one shares its line; one below its middle does not",
       "<VerticalLayout><HorizontalLayout height='40'><Button name='tall' width='50' height='40'/>"
       "<Option name='beside' width='50' height='16' padding='0,12,0,0'/>"
       "<Button name='low' width='50' height='16' padding='0,24,0,0'/></HorizontalLayout></VerticalLayout>",
       {L"tall", L"beside", L"low"}},
      {"hidden pages, hidden, disabled and unfocusable controls are left out; boxes are in",
       "<VerticalLayout><TabLayout height='40' selectedid='1'><Button name='page0'/>"
       "<HorizontalLayout><RichEdit name='box' width='100'/><Button name='page1' width='50'/></HorizontalLayout></TabLayout>"
       "<HorizontalLayout height='20'><Button name='off' width='40' enabled='false'/><Button name='gone' width='40' visible='false'/>"
       "<Label name='label' width='40'/><Progress name='bar' width='40'/><Button name='last' width='40'/></HorizontalLayout>"
       "</VerticalLayout>",
       {L"box", L"page1", L"last"}},
  };
  for (const Case& c : cases) {
    CPaintManagerUI pm;
    CControlUI* root = CDialogBuilder().CreateFromText(std::string("<Window size='300,100'>") + c.layout + "</Window>", &pm);
    ASSERT_TRUE(root) << c.what;
    pm.AttachDialog(root);
    pm.Layout();
    EXPECT_EQ(Names(pm.GetTabOrder()), c.order) << c.what;
    // Tab walks that order round, Shift+Tab back.
    std::vector<std::wstring> forward, back;
    // One step more than there are controls, so the walk ends on the first one again. The backward
    // walk starts from there and therefore gives the order exactly reversed.
    for (size_t i = 0; i <= c.order.size(); ++i) {
      pm.SetNextTabControl(true);
      forward.push_back(pm.GetFocus()->GetName());
    }
    for (size_t i = 0; i < c.order.size(); ++i) {
      pm.SetNextTabControl(false);
      back.push_back(pm.GetFocus()->GetName());
    }
    std::vector<std::wstring> want_forward = c.order, want_back(c.order.rbegin(), c.order.rend());
    want_forward.push_back(c.order[0]);
    EXPECT_EQ(forward, want_forward) << c.what;
    EXPECT_EQ(back, want_back) << c.what;
  }
}

TEST_F(SkinLayout, TabOrderOfEachView) {
  auto* tab = static_cast<CTabLayoutUI*>(pm_.FindControl(L"TabMain"));
  // The skin keeps the caption row outside the views, so it is shown or hidden by hand in each
  // case. With it hidden, the install view has nothing to tab to and the order is empty.
  CControlUI* caption = pm_.FindControl(L"HorizCaptionBtn");
  struct Case {
    int view;
    bool caption;
    std::vector<std::wstring> order;
  } cases[] = {
      {0, true,
       {L"minbtn", L"BtnClose", L"BtnInstall", L"CheckLicence", L"BtnLicenceLink", L"EditInstallPath", L"BtnSelectPath",
        L"CheckDesktopLaunch", L"CheckAutoStartup1"}},
      {1, false, {}},  // the install view hides the caption buttons
      {2, true, {L"minbtn", L"BtnClose", L"BtnStart"}},
  };
  // The order is worked out from positions, so it is checked at a scale of 1.5 as well, where
  // rounding could put neighbours on different lines.
  for (int dpi : {96, 144}) {
    pm_.SetDPI(dpi);
    for (const Case& c : cases) {
      tab->SelectItem(c.view, false);
      caption->SetVisible(c.caption);
      pm_.Layout();
      EXPECT_EQ(Names(pm_.GetTabOrder()), c.order) << c.view << " at " << dpi;
    }
  }
}

namespace {
// ok and no carry no marks here; the tests set them from code. finish is marked as default in the
// layout but lies on the second page, so it does not count until that page is shown.
const char kKeys[] = R"(<Window size="300,100">
  <VerticalLayout>
    <HorizontalLayout height="20">
      <Button name="other" width="40" /><Option name="opt" width="40" /><RichEdit name="box" width="80" />
      <Label name="label" width="40" />
    </HorizontalLayout>
    <TabLayout height="20" name="tab">
      <HorizontalLayout><Button name="ok" width="40" /><Button name="no" width="40" /></HorizontalLayout>
      <HorizontalLayout><Button name="finish" width="40" default="true" /></HorizontalLayout>
    </TabLayout>
  </VerticalLayout>
</Window>)";

// That layout attached to a manager that reports to a recorder, laid out.
struct KeysDialog {
  CPaintManagerUI pm;
  Recorder rec;
  KeysDialog() {
    // If the layout cannot be built there is no root, which tests check with an ASSERT of their
    // own, since a constructor cannot contain one.
    if (CControlUI* root = CDialogBuilder().CreateFromText(kKeys, &pm)) pm.AttachDialog(root);
    pm.AddNotifier(&rec);
    pm.Layout();
  }
};
}  // namespace

TEST(Keyboard, KeysPressButtonsFlipOptionsAndReachDefaultAndCancel) {
  struct Case {
    const char* what;
    const wchar_t* focus;  // null: nothing focused
    WPARAM key;
    // The lParam of the key message. Bit 30 is set when the key was already down, which is how
    // repeats of a held key are told from a new press.
    LPARAM flags;
    // Whether the manager takes the key. A repeat and a space meant for the box are taken without
    // pressing anything, so an empty list of notes does not mean an unused key.
    bool used;
    std::vector<std::wstring> notes;  // "type:sender", focus notes left out
  } cases[] = {
      {"Enter with nothing focused", nullptr, VK_RETURN, 0, true, {L"click:ok"}},
      {"Enter on another button presses it", L"other", VK_RETURN, 0, true, {L"click:other"}},
      {"Enter on the default button", L"ok", VK_RETURN, 0, true, {L"click:ok"}},
      {"Enter on an option presses the default button", L"opt", VK_RETURN, 0, true, {L"click:ok"}},
      {"Enter in the box presses the default button", L"box", VK_RETURN, 0, true, {L"click:ok"}},
      {"Space presses the focused button", L"other", VK_SPACE, 0, true, {L"click:other"}},
      {"Space flips the focused option", L"opt", VK_SPACE, 0, true, {L"selectchanged:opt", L"click:opt"}},
      {"Space with the box focused presses nothing", L"box", VK_SPACE, 0, true, {}},
      {"Space with nothing focused", nullptr, VK_SPACE, 0, false, {}},
      {"Esc presses the cancel button", L"other", VK_ESCAPE, 0, true, {L"click:no"}},
      {"a held key presses once", L"other", VK_SPACE, LPARAM(1) << 30, true, {}},
      {"a held Enter too", L"opt", VK_RETURN, LPARAM(1) << 30, true, {}},
  };
  for (const Case& c : cases) {
    // A new dialog for each case: a flipped option or a moved focus would otherwise carry over
    // into the next one.
    KeysDialog d;
    ASSERT_TRUE(d.pm.GetRoot());
    CPaintManagerUI& pm = d.pm;
    Recorder& rec = d.rec;
    static_cast<CButtonUI*>(pm.FindControl(L"ok"))->SetDefault(true);
    static_cast<CButtonUI*>(pm.FindControl(L"no"))->SetCancel(true);
    if (c.focus) pm.SetFocus(pm.FindControl(c.focus));
    // Setting the focus above is itself reported, so the record is cleared before the key under
    // test.
    rec.seen.clear();
    EXPECT_EQ(pm.OnKeyDown(c.key, c.flags), c.used) << c.what;
    std::vector<std::wstring> notes;
    for (auto& s : rec.seen)
      if (s.first != L"setfocus" && s.first != L"killfocus") notes.push_back(s.first + L":" + s.second);
    EXPECT_EQ(notes, c.notes) << c.what;
    // The one case with two notes is the one that flips the option. In the others it must stay
    // unselected, above all where Enter is pressed on it.
    EXPECT_EQ(static_cast<COptionUI*>(pm.FindControl(L"opt"))->IsSelected(), c.notes.size() == 2) << c.what;
  }
}

TEST(Keyboard, DefaultAndCancelButtonsMustBeShownAndEnabled) {
  KeysDialog d;
  ASSERT_TRUE(d.pm.GetRoot());
  CPaintManagerUI& pm = d.pm;
  Recorder& rec = d.rec;
  auto* ok = static_cast<CButtonUI*>(pm.FindControl(L"ok"));
  auto* tab = static_cast<CTabLayoutUI*>(pm.FindControl(L"tab"));
  // Starts as true so that the first call has to write false to pass. It tells whether some cancel
  // button is marked at all, even if none can be pressed now.
  bool marked = true;
  // The skin's own mark: "finish" is the default of the second page only.
  EXPECT_EQ(pm.GetDefaultButton(), nullptr);
  EXPECT_EQ(pm.GetCancelButton(&marked), nullptr);
  EXPECT_FALSE(marked);
  EXPECT_FALSE(pm.OnKeyDown(VK_RETURN));
  EXPECT_FALSE(pm.OnKeyDown(VK_ESCAPE));
  ok->SetDefault(true);
  static_cast<CButtonUI*>(pm.FindControl(L"no"))->SetCancel(true);
  EXPECT_EQ(pm.GetDefaultButton(), ok);
  ok->SetEnabled(false);
  // A disabled default button is treated as none, so Enter is left unused and not swallowed
  // without effect.
  EXPECT_EQ(pm.GetDefaultButton(), nullptr);
  EXPECT_FALSE(pm.OnKeyDown(VK_RETURN));
  ok->SetEnabled(true);
  tab->SelectItem(1, false);
  // ok is still marked but now hidden with its page, so finish takes over. The marks stay on the
  // buttons, and the choice is made anew at each request.
  EXPECT_EQ(pm.GetDefaultButton(), pm.FindControl(L"finish"));
  EXPECT_EQ(pm.GetCancelButton(&marked), nullptr);  // on the hidden page
  // No button is returned and yet marked is true: a cancel button exists but cannot be used. The
  // window's close command needs this difference, as it then does nothing instead of closing.
  EXPECT_TRUE(marked);
  EXPECT_TRUE(pm.OnKeyDown(VK_RETURN));
  EXPECT_FALSE(pm.OnKeyDown(VK_ESCAPE));
  // One Enter was pressed while a default button could be used, so exactly one click is expected
  // in the whole test.
  EXPECT_EQ(rec.Count(L"click", L"finish"), 1);
  EXPECT_EQ(rec.Count(L"click", L"ok"), 0);
  EXPECT_EQ(rec.Count(L"click", L"no"), 0);
}

TEST(Keyboard, FocusOutlineInTheSkinsColourOnceTheKeyboardIsUsed) {
  struct Case {
    const char* color_attr;
    int dpi;
    DWORD color;
  } cases[] = {
      {"", 96, 0xFF0078D7},  // no colour named: the default accent
      {" focuscolor='#FF1FC880'", 96, 0xFF1FC880},
      {" focuscolor='#FF1FC880'", 144, 0xFF1FC880},
  };
  for (const Case& c : cases) {
    CPaintManagerUI pm;
    pm.SetDPI(c.dpi);
    std::string layout = std::string("<Window size='200,100' bkcolor='#FFFFFFFF'") + c.color_attr +
                         "><VerticalLayout inset='20,20,20,20'><Button name='b' height='30' bkcolor='#FF000000'/>"
                         "<Button name='c' height='30'/></VerticalLayout></Window>";
    CControlUI* root = CDialogBuilder().CreateFromText(layout, &pm);
    ASSERT_TRUE(root);
    pm.AttachDialog(root);
    pm.Layout();
    CControlUI* b = pm.FindControl(L"b");
    // The size in pixels at the DPI of the case: 200 x 100 at 96 and 300 x 150 at 144.
    RECT client{0, 0, pm.Scale(200), pm.Scale(100)};
    // Painted as the window paints: into a 32-bit bitmap through a memory DC.
    auto paint = [&](std::vector<DWORD>& ring, DWORD& inside, DWORD& gap) {
      BITMAPINFO bi{};
      // The negative height makes the first row of memory the top one. Rows of 32-bit pixels need
      // no padding, so pixel x,y is found at y * width + x.
      bi.bmiHeader = {sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB};
      void* bits = nullptr;
      HDC screen = GetDC(nullptr);
      HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      HDC mem = CreateCompatibleDC(screen);
      ReleaseDC(nullptr, screen);
      ASSERT_TRUE(bmp && mem);
      HGDIOBJ old = SelectObject(mem, bmp);
      pm.PaintTo(mem, client);
      // GDI may hold drawing calls back in a batch. Without the flush the memory could be read
      // before the picture is in it.
      GdiFlush();
      // GDI drawing leaves the alpha byte without a useful value, so it is set to opaque before
      // comparing with colours such as 0xFFFFFFFF.
      auto at = [&](LONG x, LONG y) { return static_cast<const DWORD*>(bits)[y * client.right + x] | 0xFF000000; };
      // Samples the middle of each of the four sides. The right and bottom edges of a RECT lie one
      // past the last pixel, hence the - 1. It asks for the rectangle of b even when another
      // control has the focus, so the last round can show that b's outline is gone.
      RECT f = pm.GetFocusRect(b);
      const RECT& p = b->GetPos();
      ring = {at(f.left, (f.top + f.bottom) / 2), at(f.right - 1, (f.top + f.bottom) / 2),
              at((f.left + f.right) / 2, f.top), at((f.left + f.right) / 2, f.bottom - 1)};
      inside = at((p.left + p.right) / 2, (p.top + p.bottom) / 2);
      gap = at(p.left - 1, (p.top + p.bottom) / 2);  // between the control and its outline
      // A bitmap cannot be deleted while it is selected, so the old one is put back first.
      SelectObject(mem, old);
      DeleteDC(mem);
      DeleteObject(bmp);
    };
    std::vector<DWORD> ring;
    DWORD inside = 0, gap = 0;
    // Focus set by code draws nothing: the sampled pixels keep the white of the window's
    // background until a key is used.
    pm.SetFocus(b);
    paint(ring, inside, gap);
    for (DWORD v : ring) EXPECT_EQ(v, 0xFFFFFFFFu) << c.dpi << ": no outline before the keyboard is used";
    EXPECT_FALSE(pm.IsFocusCueShown());
    pm.SetFocus(nullptr);
    pm.OnKeyDown(VK_TAB);  // Tab with nothing focused: the first control, outline shown
    ASSERT_EQ(pm.GetFocus(), b);
    EXPECT_TRUE(pm.IsFocusCueShown());
    paint(ring, inside, gap);
    for (DWORD v : ring) EXPECT_EQ(v, c.color) << c.dpi;
    EXPECT_EQ(inside, 0xFF000000u) << c.dpi << ": the control itself is untouched";
    EXPECT_EQ(gap, 0xFFFFFFFFu) << c.dpi;
    // The outline follows the focus.
    pm.OnKeyDown(VK_TAB);
    paint(ring, inside, gap);
    for (DWORD v : ring) EXPECT_EQ(v, 0xFFFFFFFFu) << c.dpi;
  }
  // Alt alone shows the outlines too; other system keys do not.
  for (WPARAM key : {WPARAM(VK_F4), WPARAM(VK_MENU)}) {
    CPaintManagerUI pm;
    LRESULT r;
    // A manager without a dialog is enough here, as just the switch for showing outlines is looked
    // at and nothing gets painted.
    pm.MessageHandler(WM_SYSKEYDOWN, key, 0, r);
    EXPECT_EQ(pm.IsFocusCueShown(), key == VK_MENU);
  }
}

TEST(Window, KeysInAndOutOfTheBoxAndTheWindowsCloseCommand) {
  SkinArchive skin({{"Layout/Layout.xml",
                     "<Window size='300,100'><VerticalLayout>"
                     "<HorizontalLayout height='20'><Control/><Button name='close' width='20' cancel='true'/></HorizontalLayout>"
                     "<RichEdit name='e' height='30'/>"
                     "<Button name='ok' height='30' default='true'/></VerticalLayout></Window>",
                     true}});
  TimerWindow w;
  ASSERT_TRUE(w.Create(nullptr, L"t", WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU, 0));
  w.ShowWindow();
  Pump(50);
  CPaintManagerUI& pm = w.GetPaintManager();
  pm.Layout();
  auto* box = static_cast<CRichEditUI*>(pm.FindControl(L"e"));
  HWND edit = box->GetHostWindow();
  ASSERT_TRUE(edit);

  // The window took the keyboard with nothing focused: the default button has it.
  SetFocus(nullptr);
  SetFocus(w.GetHWND());
  EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"ok"));

  // Shift+Tab from the button goes into the box, which then has the keyboard
  // and its text selected; typing replaces it.
  box->SetText(L"C:\\a");
  // Tab is sent as a message, so Shift has to be set in the thread's key state for the handler to
  // see Shift+Tab and walk backwards.
  SetKey(VK_SHIFT, true);
  SendMessageW(w.GetHWND(), WM_KEYDOWN, VK_TAB, 1);
  SetKey(VK_SHIFT, false);
  EXPECT_EQ(pm.GetFocus(), box);
  EXPECT_EQ(GetFocus(), edit);
  // Starts from 9, a value that is neither 0 nor 4, so the checks show that the message has filled
  // in both numbers.
  DWORD start = 9, end = 9;
  SendMessageW(edit, EM_GETSEL, WPARAM(&start), LPARAM(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 4u);

  // Enter and Esc in the box are the window's; typed characters stay the box's.
  w.rec.seen.clear();
  // The whole text is selected at this point, so the x replaces it. Of the following keys just the
  // space may add a character, which leaves "x "; the characters for Enter and Esc are sent to
  // show that they are dropped.
  SendMessageW(edit, WM_CHAR, L'x', 1);
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
  SendMessageW(edit, WM_CHAR, L'\r', 1);
  SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 1);
  SendMessageW(edit, WM_CHAR, 0x1B, 1);
  SendMessageW(edit, WM_KEYDOWN, VK_SPACE, 1);
  SendMessageW(edit, WM_CHAR, L' ', 1);
  EXPECT_EQ(box->GetText(), L"x ");
  EXPECT_EQ(w.rec.Count(L"click", L"ok"), 1);
  EXPECT_EQ(w.rec.Count(L"click", L"close"), 1);
  // Pressing the buttons by key does not move the focus, so the user can go on typing in the box.
  EXPECT_EQ(GetFocus(), edit);

  // Another window had the keyboard: coming back, the box gets it again.
  SetFocus(nullptr);
  SetFocus(w.GetHWND());
  EXPECT_EQ(GetFocus(), edit);

  // Alt+F4 and the system menu's Close press the cancel button and leave the
  // rest to it; with that button hidden they do nothing.
  w.rec.seen.clear();
  // Nobody in this test reacts to the click by closing, so the window has to be there afterwards:
  // the command hands the decision over to the cancel button.
  SendMessageW(w.GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(w.rec.Count(L"click", L"close"), 1);
  EXPECT_TRUE(IsWindow(w.GetHWND()));
  // The button is still marked as cancel but cannot be pressed, so closing is blocked. The count
  // stays at 1 because the record is not cleared in between.
  pm.FindControl(L"close")->SetVisible(false);
  SendMessageW(w.GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(w.rec.Count(L"click", L"close"), 1);
  EXPECT_TRUE(IsWindow(w.GetHWND()));
  // Without a cancel button the command closes the window as any window's.
  static_cast<CButtonUI*>(pm.FindControl(L"close"))->SetCancel(false);
  // With the mark removed there is no button to ask, and the command takes its usual course and
  // destroys the window.
  SendMessageW(w.GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump(50);
  EXPECT_FALSE(IsWindow(w.GetHWND()));
}
