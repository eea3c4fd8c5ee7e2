#pragma once
// The controls of the skinned window toolkit. Sizes given by the skin are in
// design pixels (100 percent); positions (GetPos) are device pixels of the
// window at its current DPI.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

namespace ketra::ui {

class CPaintManagerUI;
class CControlUI;

// A notification from a control to the window ("click", "selectchanged",
// "timer", "setfocus", "killfocus", "textchanged").
struct TNotifyUI {
  std::wstring sType;
  CControlUI* pSender = nullptr;
  WPARAM wParam = 0;  // the timer id for "timer"
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

enum class UiEvent { MouseEnter, MouseLeave, ButtonDown, ButtonUp, SetFocus, KillFocus, KeyDown, Timer };

struct TEventUI {
  UiEvent type;
  POINT pt{};
  WPARAM wParam = 0;
};

// A picture reference as the skin writes it: either a plain path or
// "file='Image/x.png' source='l,t,r,b' dest='l,t,r,b'". The source rectangle
// is in pixels of the 100 percent picture; dest is relative to the control.
struct ImageRef {
  std::wstring file;
  RECT source{};
  bool has_source = false;
  RECT dest{};
  bool has_dest = false;
};
ImageRef ParseImageRef(const std::wstring& text);

// "#AARRGGBB", "AARRGGBB", "#RRGGBB" (opaque); 0 for text that is none of these.
DWORD ParseColor(const std::wstring& text);
bool ParseRect(const std::wstring& text, RECT* rc);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // Class names compare exactly: a subclass reports its own name.
  virtual const wchar_t* GetClass() const { return L"ControlUI"; }

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(const std::wstring& text);
  const std::wstring& GetToolTip() const { return tooltip_; }
  void SetToolTip(const std::wstring& text) { tooltip_ = text; }
  const std::wstring& GetUserData() const { return userdata_; }
  void SetUserData(const std::wstring& text) { userdata_ = text; }
  // A name for screen readers where the control has neither text nor tooltip
  // (the skin's "accname").
  const std::wstring& GetAccName() const { return acc_name_; }
  void SetAccName(const std::wstring& name) { acc_name_ = name; }
  UINT_PTR GetTag() const { return tag_; }
  void SetTag(UINT_PTR tag) { tag_ = tag; }

  // Visible means: set visible itself and every container above shows it.
  bool IsVisible() const { return visible_ && intern_visible_; }
  // Its own setting alone: a control inside a hidden view keeps its place.
  bool IsSetVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  virtual void SetInternVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsFocused() const;
  void SetFocus();
  virtual bool IsFocusable() const { return false; }
  // Controls that take the mouse: the caption drag area ends at them.
  virtual bool IsMouseTarget() const { return false; }

  const std::wstring& GetBkImage() const { return bkimage_; }
  void SetBkImage(const std::wstring& image);
  DWORD GetBkColor() const { return bkcolor_; }

  bool IsFloat() const { return float_; }
  int GetFixedWidth() const { return width_; }
  int GetFixedHeight() const { return height_; }
  void SetFixedWidth(int w);
  void SetFixedHeight(int h);
  const RECT& GetPadding() const { return padding_; }
  // Where a floating control lies in its parent (design pixels).
  const RECT& GetFloatPos() const { return float_pos_; }

  const RECT& GetPos() const { return pos_; }
  virtual void SetPos(const RECT& rc);
  // Wanted size in device pixels; 0 in a dimension means "whatever is left".
  virtual SIZE EstimateSize(SIZE available);

  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  virtual void DoPaint(Gdiplus::Graphics& g, const RECT& clip);
  virtual void DoEvent(TEventUI& event);
  // The topmost visible control under the point (device pixels), or null.
  virtual CControlUI* FindControlAt(POINT pt);
  // Called once the control has its manager and parent.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }
  void Invalidate();
  // Ask the window to lay out again (sizes or visibility changed).
  void NeedUpdate();

 protected:
  virtual void PaintBkColor(Gdiplus::Graphics& g);
  virtual void PaintBkImage(Gdiplus::Graphics& g);
  virtual void PaintStatusImage(Gdiplus::Graphics& g) {}
  virtual void PaintText(Gdiplus::Graphics& g) {}
  bool DrawImage(Gdiplus::Graphics& g, const std::wstring& image);
  int Scale(int design) const;
  RECT ScaleRect(const RECT& design) const;

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::wstring name_, text_, tooltip_, userdata_, bkimage_, acc_name_;
  UINT_PTR tag_ = 0;
  bool visible_ = true, intern_visible_ = true, enabled_ = true, float_ = false;
  int width_ = 0, height_ = 0;
  RECT padding_{}, float_pos_{}, pos_{};
  DWORD bkcolor_ = 0;
};

class CContainerUI : public CControlUI {
 public:
  ~CContainerUI() override;
  const wchar_t* GetClass() const override { return L"ContainerUI"; }
  bool Add(CControlUI* control);  // takes ownership
  int GetCount() const { return int(items_.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;

  void SetVisible(bool visible) override;
  void SetInternVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetPos(const RECT& rc) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(Gdiplus::Graphics& g, const RECT& clip) override;
  CControlUI* FindControlAt(POINT pt) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

 protected:
  // The area children are laid out in: the position less the inset.
  RECT ContentRect() const;
  void PlaceFloat(CControlUI* child, const RECT& content);
  // Lays the children out one after another, down or across.
  void LayOutInLine(bool vertical);
  std::vector<CControlUI*> items_;
  RECT inset_{};
  int child_padding_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"VerticalLayoutUI"; }
  void SetPos(const RECT& rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"HorizontalLayoutUI"; }
  void SetPos(const RECT& rc) override;
};

// Shows exactly one of its items, the selected one.
class CTabLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"TabLayoutUI"; }
  int GetCurSel() const { return cur_sel_; }
  bool SelectItem(int index, bool take_focus = true);
  bool SelectItem(CControlUI* item, bool take_focus = true);
  void SetPos(const RECT& rc) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

 private:
  int cur_sel_ = 0;
};

class CLabelUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"LabelUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  SIZE EstimateSize(SIZE available) override;
  DWORD GetTextColor() const { return text_color_; }
  int GetFont() const { return font_; }

 protected:
  void PaintText(Gdiplus::Graphics& g) override;
  void DrawLabelText(Gdiplus::Graphics& g, DWORD color, int font);
  DWORD text_color_ = 0xFF000000, disabled_text_color_ = 0xFFA7A6AA;
  int font_ = -1;
  UINT align_ = DT_LEFT | DT_VCENTER;
  RECT text_padding_{};
  bool auto_width_ = false;
};

// Button states; the index into a control's state pictures.
enum class ButtonState { Normal, Hot, Pushed, Disabled, Focused };

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  const wchar_t* GetClass() const override { return L"ButtonUI"; }
  bool IsFocusable() const override { return true; }
  bool IsMouseTarget() const override { return true; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  ButtonState GetState() const;
  const std::wstring& GetNormalImage() const { return normal_image_; }
  // What a click does (after it is complete): send "click".
  virtual void Activate();
  // Enter presses the default button when the focus is on no other button;
  // Esc and the window's Close command press the cancel button.
  bool IsDefault() const { return default_; }
  void SetDefault(bool on) { default_ = on; }
  bool IsCancel() const { return cancel_; }
  void SetCancel(bool on) { cancel_ = on; }

 protected:
  void PaintStatusImage(Gdiplus::Graphics& g) override;
  void PaintText(Gdiplus::Graphics& g) override;
  bool hot_ = false, pushed_ = false, default_ = false, cancel_ = false;
  std::wstring normal_image_, hot_image_, pushed_image_, disabled_image_, focused_image_;
  DWORD hot_text_color_ = 0, pushed_text_color_ = 0;
  int hot_font_ = -1;
};

// A two-state button; each click flips the state and sends "selectchanged".
class COptionUI : public CButtonUI {
 public:
  const wchar_t* GetClass() const override { return L"OptionUI"; }
  bool IsSelected() const { return selected_; }
  // Sends "selectchanged" when the state changes and notify is set.
  void Selected(bool selected, bool notify = true);
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void Activate() override;

 protected:
  void PaintStatusImage(Gdiplus::Graphics& g) override;
  bool selected_ = false;
  std::wstring selected_image_, selected_hot_image_, selected_pushed_image_;
};

class CProgressUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"ProgressUI"; }
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  int GetValue() const { return value_; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetValue(int v);
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintStatusImage(Gdiplus::Graphics& g) override;
  int min_ = 0, max_ = 100, value_ = 0;
  std::wstring fore_image_;
  DWORD acc_value_tick_ = 0;  // when readers last heard of the value
};

// A single-line text box: the system edit control as a child window over the
// control's text area, so typing, selection, the clipboard and input methods
// are the system's. The control paints its state pictures around it.
class CRichEditUI : public CLabelUI {
 public:
  ~CRichEditUI() override;
  const wchar_t* GetClass() const override { return L"RichEditUI"; }
  bool IsFocusable() const override { return true; }
  bool IsMouseTarget() const override { return true; }
  std::wstring GetText() const override;
  void SetText(const std::wstring& text) override;
  void SetSel(int start, int end);
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetPos(const RECT& rc) override;
  void SetInternVisible(bool visible) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void DoEvent(TEventUI& event) override;
  HWND GetHostWindow() const { return edit_; }
  bool IsHot() const { return hot_; }
  // Re-applies the font after a DPI change.
  void UpdateFont();

 protected:
  void PaintStatusImage(Gdiplus::Graphics& g) override;
  void PaintText(Gdiplus::Graphics&) override {}

 private:
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void CreateHost();
  void ShowHost();
  HWND edit_ = nullptr;
  WNDPROC old_proc_ = nullptr;
  bool hot_ = false, read_only_ = false;
  int max_chars_ = 260;
  std::wstring normal_image_, hot_image_, focused_image_, disabled_image_;
};

}  // namespace ketra::ui
