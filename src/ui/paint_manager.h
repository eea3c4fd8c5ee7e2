#pragma once
// One per window: owns the control tree, lays it out, paints it double-buffered
// with GDI+, routes mouse, keyboard, focus, timers and tooltips to controls and
// their notifications to the window. Skin files come from one ZIP archive in
// memory shared by every window of the process.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "ui/control.h"
#include "ui/skin_strings.h"

namespace ketra::ui {

class ZipReader;

struct FontInfo {
  std::wstring face;
  int size = 12;  // pixels at 100 percent
  bool bold = false, underline = false, italic = false;
  UniqueGdiObject<HFONT> handle;  // made for the current DPI on first use
  // Faces taken for texts this one has no glyphs for (ui/font_fallback.h),
  // and the font each text drawn so far was given.
  std::map<std::wstring, UniqueGdiObject<HFONT>> alternates;
  std::map<std::wstring, HFONT> chosen;
  bool traced_fallback = false;
};

// A picture ready to draw: fx and fy are its pixels per design pixel (a
// variant's size over the base picture's, as variants are rounded up).
struct ImageInfo {
  std::unique_ptr<Gdiplus::Bitmap> bitmap;
  double fx = 1.0, fy = 1.0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // --- the skin archive (process-wide) ------------------------------------
  // The bytes must stay valid (a mapped resource). False, with a trace, when
  // they are no archive or a corrupt skin (ui/skin_check.h); then there is none.
  // `languages` is the program's language chain, its choice first: the
  // skin's string tables, font faces and pictures follow it (ui/skin_strings.h).
  static bool SetResourceZip(const void* data, size_t size, const std::vector<std::wstring>& languages = {});
  static void ClearResourceZip();
  // A file of the skin, or false with a trace when it cannot be had.
  static bool LoadSkinFile(const std::wstring& path, std::vector<uint8_t>& out, bool trace_missing = true);
  // The string tables and the language of the skin handed over.
  static const SkinStrings& Strings();
  // The file a picture path is read from: its variant for the skin's
  // language (Image/<tag>/...) when the skin has one, else the path itself.
  static std::wstring PictureFile(const std::wstring& path);

  // --- DPI ----------------------------------------------------------------
  // Sets the DPI of every window of the toolkit (96 is 100 percent).
  static void SetAllDPI(int dpi);
  int GetDPI() const { return dpi_; }
  void SetDPI(int dpi);
  int Scale(int design) const { return MulDiv(design, dpi_, 96); }
  // The picture suffix chosen for this DPI ("" or "@125" ... "@200").
  static std::wstring ScaleSuffix(int dpi);

  // --- window and tree ----------------------------------------------------
  void Init(HWND hwnd);
  HWND GetPaintWindow() const { return hwnd_; }
  // Takes ownership of the root control; lays it out at the window's size.
  void AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return root_.get(); }
  void SetInitSize(int cx, int cy) { init_size_ = {cx, cy}; }
  SIZE GetInitSize() const { return init_size_; }  // design pixels
  void SetMinInfo(int cx, int cy) { min_size_ = {cx, cy}; }
  SIZE GetMinInfo() const { return min_size_; }
  void SetCaptionRect(const RECT& rc) { caption_ = rc; }
  const RECT& GetCaptionRect() const { return caption_; }  // design pixels
  void SetAttribute(const std::wstring& name, const std::wstring& value);
  void SetDefaultBkColor(DWORD argb) { bk_color_ = argb; }
  bool HasShadow() const { return shadow_; }
  void Layout();       // lays the tree out now at the client size
  void NeedUpdate();   // lays out before the next paint
  void Invalidate(const RECT& rc);
  void Invalidate();
  // Paints everything into a device context (the window's back buffer, or a
  // test's bitmap) at the given size.
  void PaintTo(HDC dc, const RECT& client);

  // --- finding controls ---------------------------------------------------
  CControlUI* FindControl(const std::wstring& name) const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, const std::wstring& name) const;
  // Every control of exactly that class (GetClass) within the container, in
  // depth-first tree order.
  std::vector<CControlUI*> FindSubControlsByClass(CControlUI* parent, const std::wstring& cls) const;

  // --- notifications ------------------------------------------------------
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control, const wchar_t* type, WPARAM wp = 0, LPARAM lp = 0);
  // A control is going away: forget it (hover, focus, timers).
  void ReapControl(CControlUI* control);

  // --- focus, mouse, keyboard ---------------------------------------------
  CControlUI* GetFocus() const { return focus_; }
  void SetFocus(CControlUI* control);
  // Moves the focus to the next (or previous) control of the tab order.
  bool SetNextTabControl(bool forward = true);
  // The visible, enabled, focusable controls in reading order: lines top to
  // bottom, each line left to right (a control starting above the middle of
  // a line's first control belongs to that line).
  std::vector<CControlUI*> GetTabOrder() const;
  // The visible, enabled button marked default (or cancel), or null. *marked
  // tells whether any button of the tree is marked at all.
  CButtonUI* GetDefaultButton() const;
  CButtonUI* GetCancelButton(bool* marked = nullptr) const;
  // A key pressed while the window or one of its boxes has the keyboard: Tab
  // and Shift+Tab move the focus, Space presses the focused button or flips
  // the focused option, Enter presses the focused button or else the default
  // button, Esc the cancel button; other keys go to the focused control.
  // True when the key was used.
  bool OnKeyDown(WPARAM vk, LPARAM flags = 0);
  // The focus outline is drawn once the keyboard has been used to move about
  // the window (Tab or Alt), as dialogs show their focus rectangles.
  bool IsFocusCueShown() const { return focus_cues_; }
  void ShowFocusCues();
  DWORD GetFocusColor() const { return focus_color_; }
  // Where the outline of a control lies (device pixels): a little outside it.
  RECT GetFocusRect(CControlUI* control) const;
  CControlUI* GetHot() const { return hot_; }
  void OnMouseMove(POINT pt);
  void OnMouseLeave();
  void OnButtonDown(POINT pt);
  void OnButtonUp(POINT pt);
  // Whether a point of the client area drags the window.
  bool IsCaptionPoint(POINT pt) const;

  // --- timers -------------------------------------------------------------
  bool SetTimer(CControlUI* control, UINT id, UINT elapse_ms);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimers(CControlUI* control);

  // --- resources ----------------------------------------------------------
  void AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic, bool is_default);
  HFONT GetFont(int id);
  // The font to draw `text` with: font `id`, or, when its face lacks glyphs
  // of the text, the first of the skin's other faces and the system's
  // fall-back faces that has them (ui/font_fallback.h).
  HFONT GetFontFor(int id, const std::wstring& text);
  const ImageInfo* GetImage(const std::wstring& file);  // Image/<tag>/ first (PictureFile)
  // Draws a picture reference into the control rectangle (device pixels).
  bool DrawImage(Gdiplus::Graphics& g, const RECT& rc, const std::wstring& text);
  void DrawTextIn(Gdiplus::Graphics& g, const RECT& rc, const std::wstring& text, DWORD argb, int font, UINT format);
  SIZE MeasureText(const std::wstring& text, int font);
  DWORD GetTooltipBkColor() const { return tooltip_bk_; }

  // Handles a message for the window; true when it was fully handled.
  bool MessageHandler(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Runs the message loop until WM_QUIT; returns its code.
  static int MessageLoop();

 private:
  void UpdateTooltip();
  void ClearFonts();
  LOGFONTW MakeLogFont(const FontInfo& f) const;
  void CollectFocusable(CControlUI* c, std::vector<CControlUI*>& out) const;
  void InvalidateFocus();
  void PaintFocus(Gdiplus::Graphics& g);

  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  std::unique_ptr<CControlUI> root_;
  int dpi_ = 96;
  SIZE init_size_{548, 400}, min_size_{0, 0};
  RECT caption_{};
  DWORD bk_color_ = 0xFFFFFFFF, tooltip_bk_ = 0xFFFFFFFF, tooltip_text_ = 0xFF000000;
  bool shadow_ = false, need_update_ = true, mouse_tracking_ = false, focus_cues_ = false;
  DWORD focus_color_ = 0xFF0078D7;  // the system's accent blue, unless the skin names one
  int text_quality_ = CLEARTYPE_QUALITY;
  CControlUI *hot_ = nullptr, *pushed_ = nullptr, *focus_ = nullptr;
  std::vector<INotifyUI*> notifiers_;
  std::map<int, FontInfo> fonts_;
  int default_font_ = -1;
  UniqueGdiObject<HFONT> fallback_font_;
  UniqueMemoryDc glyph_dc_;  // where fonts are asked for their glyphs
  std::map<std::wstring, ImageInfo> images_;
  struct Timer {
    CControlUI* control;
    UINT id;
    UINT_PTR native;
  };
  std::vector<Timer> timers_;
  UINT_PTR next_timer_ = 0x1000;
  std::wstring tooltip_text_now_;
  POINT last_mouse_{};
};

}  // namespace ketra::ui
