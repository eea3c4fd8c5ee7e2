/*
 * Answers a screen reader's questions about a toolkit window by turning child ids back into
 * controls of the live tree on every lookup. AccGetObject and AccGetObjectForControl hand out an
 * AccRoot or a BoxChild; later calls find their control through Resolve or Live, and the mapping
 * functions derive role, name, state and value from it. Default actions travel the other way, as a
 * posted message that AccHandleAction picks up. g_roots keeps one reference to a root, and a root
 * and its boxes refer to each other, so AccDisconnect has to run before the paint manager goes
 * away.
 */
#include "ui/accessible.h"

#include "ui/control.h"
#include "ui/paint_manager.h"

#include "base/ui_text.h"

#include <ole2.h>
#include <oleauto.h>
#include <oleacc.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <utility>

namespace ketra::ui {
namespace {

// The interface id as a constant of our own: the import library's
// IID_IAccessible is a symbol of oleacc.dll, not the GUID, and queries with it
// fail. (Not <initguid.h>: its definitions of every oleacc.h GUID clash with
// libuuid's once the host's link-time optimisation has resolved them.)
const IID& kIidAccessible = __uuidof(IAccessible);

// --- what a control is ---------------------------------------------------------

// A button that draws no picture, only its text, reads as a link.
bool IsLink(const CControlUI* c) {
  auto* b = dynamic_cast<const CButtonUI*>(c);
  // Options are kept out because AccRole reports them as check buttons. Either picture, normal or
  // background, makes it a drawn button, and a button with neither picture nor text stays a push
  // button.
  return b && !dynamic_cast<const COptionUI*>(c) && b->GetNormalImage().empty() && b->GetBkImage().empty() &&
         !b->GetText().empty();
}

bool IsBox(const CControlUI* c) { return dynamic_cast<const CRichEditUI*>(c) != nullptr; }

// Null for a control that is not a box and also for a box that has no window at the moment.
// Callers use the second case to treat such a box as a simple element with an id instead of an
// object.
HWND BoxWindow(const CControlUI* c) {
  auto* box = dynamic_cast<const CRichEditUI*>(c);
  return box ? box->GetHostWindow() : nullptr;
}

// Pre-order: a container is listed before its items, and this order defines the child ids. A root
// holding A and B, where A holds A1, gives root 1, A 2, A1 3, B 4. Null items are skipped and use
// up no id. Adding or removing a control shifts the ids of those after it, so the order must not
// change while ids are in use.
void Walk(const CControlUI* c, std::vector<CControlUI*>& out) {
  if (!c) return;
  out.push_back(const_cast<CControlUI*>(c));
  if (auto* box = dynamic_cast<const CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i) Walk(box->GetItemAt(i), out);
}

// Built afresh for each lookup, so no control pointer is kept between calls. A null manager or an
// empty tree gives an empty list, which makes the id lookups fail with 0 or null.
std::vector<CControlUI*> AllControls(const CPaintManagerUI* pm) {
  std::vector<CControlUI*> all;
  if (pm) Walk(pm->GetRoot(), all);
  return all;
}

// Windows returns the same number for the same registered name, so the sender in
// accDoDefaultAction and the receiver in AccHandleAction agree without a fixed constant that could
// collide with another message of the window.
UINT ActionMessage() {
  static const UINT msg = RegisterWindowMessageW(L"KetraAccessibleDefaultAction");
  return msg;
}

// An empty string becomes a null BSTR, which PutString reports as S_FALSE: the COM way of saying
// that the element has no such text.
BSTR Bstr(const std::wstring& s) { return s.empty() ? nullptr : SysAllocStringLen(s.data(), UINT(s.size())); }

HRESULT PutString(BSTR* out, const std::wstring& s) {
  if (!out) return E_POINTER;
  *out = Bstr(s);
  return *out ? S_OK : S_FALSE;
}

// The test for calls on a BoxChild, which has no children of its own: any other id or variant type
// is refused.
bool IsSelf(const VARIANT& v) { return v.vt == VT_I4 && v.lVal == CHILDID_SELF; }

// What both kinds of object share: counted references, and an IDispatch
// without type information (readers use IAccessible directly).
template <typename... More>
class CountedAccessible : public IAccessible, public More... {
 public:
  // Virtual because Release deletes through this base, while the objects are really an AccRoot or
  // a BoxChild.
  virtual ~CountedAccessible() = default;
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself. The interlocked calls keep the count right when references are dropped on different
    // threads.
    ULONG n = InterlockedDecrement(&refs_);
    if (!n) delete this;
    return n;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

 private:
  // Starts at 1, so whoever calls new owns the first reference: g_roots for an AccRoot, the boxes_
  // map for a BoxChild.
  LONG refs_ = 1;
};

class AccRoot;
AccRoot* FindRoot(const CPaintManagerUI* pm);

// --- the folder box: the system's proxy for its window, with our name ----------

class BoxChild : public CountedAccessible<> {
 public:
  // The constructor, destructor and the methods that use root_ are defined after AccRoot, because
  // they need its complete type.
  BoxChild(AccRoot* root, LONG id);
  virtual ~BoxChild();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown and IDispatch are both answered with the IAccessible pointer, so repeated queries
    // give the same identity.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidAccessible) *out = static_cast<IAccessible*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  // IAccessible
  STDMETHODIMP get_accParent(IDispatch** out) override;
  STDMETHODIMP get_accChildCount(LONG* n) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return n ? (*n = 0, S_OK) : E_POINTER;
  }
  STDMETHODIMP get_accChild(VARIANT, IDispatch** out) override {
    if (out) *out = nullptr;
    return Live() ? E_INVALIDARG : RPC_E_DISCONNECTED;
  }
  STDMETHODIMP get_accName(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    CControlUI* c = Live();
    if (!c) return RPC_E_DISCONNECTED;
    if (!IsSelf(child)) return E_INVALIDARG;
    // Our own name goes first; the proxy is asked only when the control has neither a tooltip nor
    // an accname.
    std::wstring name = AccName(c);
    if (!name.empty()) return PutString(out, name);
    return proxy_->get_accName(child, out);
  }
  STDMETHODIMP get_accValue(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    CControlUI* c = Live();
    if (!c) return RPC_E_DISCONNECTED;
    // Read from the control, not the proxy, so the box reports the same text here as AccValue
    // gives everywhere else.
    return IsSelf(child) ? PutString(out, AccValue(c)) : E_INVALIDARG;
  }
  STDMETHODIMP get_accDescription(VARIANT child, BSTR* out) override { return Forward(&IAccessible::get_accDescription, child, out); }
  STDMETHODIMP get_accRole(VARIANT child, VARIANT* out) override {
    CControlUI* c = Live();
    if (!c) return RPC_E_DISCONNECTED;
    if (!out) return E_POINTER;
    if (!IsSelf(child)) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = AccRole(c);
    return S_OK;
  }
  // The window's own state (focus, enabled, shown), as the system sees it.
  STDMETHODIMP get_accState(VARIANT child, VARIANT* out) override {
    CControlUI* c = Live();
    if (!c) return RPC_E_DISCONNECTED;
    if (!out) return E_POINTER;
    if (!IsSelf(child)) return E_INVALIDARG;
    // The proxy's answer counts only when it succeeds and is a plain integer; otherwise the state
    // is worked out from the control.
    if (SUCCEEDED(proxy_->get_accState(child, out)) && out->vt == VT_I4) return S_OK;
    out->vt = VT_I4;
    out->lVal = AccState(c);
    return S_OK;
  }
  STDMETHODIMP get_accHelp(VARIANT child, BSTR* out) override { return Forward(&IAccessible::get_accHelp, child, out); }
  STDMETHODIMP get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->get_accHelpTopic(file, child, topic);
  }
  STDMETHODIMP get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accKeyboardShortcut, child, out);
  }
  STDMETHODIMP get_accFocus(VARIANT* out) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->get_accFocus(out);
  }
  STDMETHODIMP get_accSelection(VARIANT* out) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->get_accSelection(out);
  }
  STDMETHODIMP get_accDefaultAction(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accDefaultAction, child, out);
  }
  STDMETHODIMP accSelect(long flags, VARIANT child) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->accSelect(flags, child);
  }
  STDMETHODIMP accLocation(long* x, long* y, long* cx, long* cy, VARIANT child) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->accLocation(x, y, cx, cy, child);
  }
  STDMETHODIMP accNavigate(long dir, VARIANT start, VARIANT* out) override;
  STDMETHODIMP accHitTest(long x, long y, VARIANT* out) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->accHitTest(x, y, out);
  }
  STDMETHODIMP accDoDefaultAction(VARIANT child) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->accDoDefaultAction(child);
  }
  STDMETHODIMP put_accName(VARIANT, BSTR) override { return Live() ? E_NOTIMPL : RPC_E_DISCONNECTED; }
  STDMETHODIMP put_accValue(VARIANT child, BSTR value) override {
    if (!Live()) return RPC_E_DISCONNECTED;
    return proxy_->put_accValue(child, value);
  }

  // The control, while the window and the box's window are there.
  CControlUI* Live() const;

 private:
  // Common path for the string getters that the proxy answers unchanged. The output is cleared
  // before the Live check so that a disconnected call leaves no stale pointer for the reader to
  // free.
  template <typename M>
  HRESULT Forward(M method, VARIANT child, BSTR* out) {
    if (out) *out = nullptr;
    if (!Live()) return RPC_E_DISCONNECTED;
    return (proxy_->*method)(child, out);
  }

  // A counted reference, released in the destructor, so the root outlives its boxes even when a
  // reader holds only the box.
  AccRoot* root_;
  LONG id_;
  // Stays null when the box had no window or the system gave no proxy; Live then returns null and
  // calls fail as disconnected.
  IAccessible* proxy_ = nullptr;
  // The window the proxy was made for. Live compares it with the box's current window, so an
  // object made for an earlier window does not speak for a newer one.
  HWND hwnd_ = nullptr;
};

// --- the window's client object -------------------------------------------------

class AccRoot : public CountedAccessible<IEnumVARIANT> {
 public:
  explicit AccRoot(CPaintManagerUI* pm) : pm_(pm) {}

  CPaintManagerUI* pm() const { return pm_; }

  // Breaks the reference cycle: the map owns a reference to each box, and each box owns one to
  // this root. The caller must hold its own reference here, as AccDisconnect does, or releasing
  // the last box could delete the root in the middle of the loop. From the destructor the map is
  // already empty, since a box in it would have kept the root alive.
  void Disconnect() {
    pm_ = nullptr;
    for (auto& kv : boxes_) kv.second->Release();
    boxes_.clear();
  }

  // The child object of the folder box (the same one each time), AddRef'd.
  IDispatch* BoxObject(LONG id) {
    auto it = boxes_.find(id);
    // The reference from new stays with the map, and the AddRef below is the caller's, so a
    // caller's Release never removes the box from the map.
    if (it == boxes_.end()) it = boxes_.emplace(id, new BoxChild(this, id)).first;
    it->second->AddRef();
    return it->second;
  }

  // A child as a VARIANT: an id, or the folder box's object.
  void ChildVariant(CControlUI* c, VARIANT* out) {
    LONG id = AccChildId(pm_, c);
    if (IsBox(c) && BoxWindow(c)) {
      out->vt = VT_DISPATCH;
      out->pdispVal = BoxObject(id);
    } else {
      out->vt = VT_I4;
      out->lVal = id;
    }
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The casts matter: IAccessible and IEnumVARIANT are separate bases with their own method
    // tables, so a plain this would hand out the wrong one. Both share the one reference count.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidAccessible) *out = static_cast<IAccessible*>(this);
    else if (riid == IID_IEnumVARIANT) *out = static_cast<IEnumVARIANT*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  // IEnumVARIANT: the children of the current view, as AccessibleChildren asks.
  STDMETHODIMP Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!pm_) return RPC_E_DISCONNECTED;
    if (!out) return E_POINTER;
    // The list is taken anew on each call, so cursor_ is a position among the children visible now
    // and not a fixed snapshot. With 5 children, cursor_ at 3 and count 4, two variants are
    // filled, fetched is 2 and the result is S_FALSE.
    std::vector<CControlUI*> kids = AccChildren(pm_);
    ULONG n = 0;
    for (; n < count && cursor_ < kids.size(); ++n, ++cursor_) ChildVariant(kids[cursor_], &out[n]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (!pm_) return RPC_E_DISCONNECTED;
    size_t total = AccChildren(pm_).size();
    // Clamped to the end, so a later Next returns nothing instead of reading past the list. With 5
    // children and cursor_ at 3, skipping 2 gives S_OK and skipping 3 stops at 5 with S_FALSE.
    cursor_ += count;
    if (cursor_ > total) {
      cursor_ = total;
      return S_FALSE;
    }
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    cursor_ = 0;
    return pm_ ? S_OK : RPC_E_DISCONNECTED;
  }
  STDMETHODIMP Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return pm_ ? E_NOTIMPL : RPC_E_DISCONNECTED;
  }

  // IAccessible
  STDMETHODIMP get_accParent(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!pm_) return RPC_E_DISCONNECTED;
    return AccessibleObjectFromWindow(pm_->GetPaintWindow(), DWORD(OBJID_WINDOW), IID_IDispatch,
                                      reinterpret_cast<void**>(out));
  }
  STDMETHODIMP get_accChildCount(LONG* n) override {
    if (!pm_) return RPC_E_DISCONNECTED;
    if (!n) return E_POINTER;
    *n = LONG(AccChildren(pm_).size());
    return S_OK;
  }
  STDMETHODIMP get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
    // For CHILDID_SELF Resolve leaves c null; the cast in IsBox accepts a null pointer and answers
    // false, so the call ends in S_FALSE.
    if (IsBox(c) && BoxWindow(c)) {
      *out = BoxObject(child.lVal);
      return S_OK;
    }
    return S_FALSE;  // a simple element: asked through this object by its id
  }
  STDMETHODIMP get_accName(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    if (!c) {
      HWND h = pm_->GetPaintWindow();
      // One extra character for the terminator that GetWindowTextW writes. The resize then cuts
      // the string to the length really copied, which can be less than the length announced.
      std::wstring title(size_t(GetWindowTextLengthW(h)) + 1, L'\0');
      title.resize(size_t(GetWindowTextW(h, &title[0], int(title.size()))));
      return PutString(out, title);
    }
    return PutString(out, AccName(c));
  }
  STDMETHODIMP get_accValue(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    return c ? PutString(out, AccValue(c)) : S_FALSE;
  }
  STDMETHODIMP get_accDescription(VARIANT child, BSTR* out) override { return NoString(child, out); }
  STDMETHODIMP get_accRole(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    out->vt = VT_I4;
    out->lVal = c ? AccRole(c) : ROLE_SYSTEM_CLIENT;
    return S_OK;
  }
  STDMETHODIMP get_accState(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    out->vt = VT_I4;
    if (c) {
      out->lVal = AccState(c);
    } else {
      HWND h = pm_->GetPaintWindow();
      // GetFocus sees only the calling thread's focus, so this has to run on the thread that owns
      // the window.
      out->lVal = STATE_SYSTEM_FOCUSABLE | (GetFocus() == h ? STATE_SYSTEM_FOCUSED : 0) |
                  (IsWindowVisible(h) ? 0 : STATE_SYSTEM_INVISIBLE);
    }
    return S_OK;
  }
  STDMETHODIMP get_accHelp(VARIANT child, BSTR* out) override { return NoString(child, out); }
  STDMETHODIMP get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = -1;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    return FAILED(hr) ? hr : DISP_E_MEMBERNOTFOUND;
  }
  STDMETHODIMP get_accKeyboardShortcut(VARIANT child, BSTR* out) override { return NoString(child, out); }
  STDMETHODIMP get_accFocus(VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    if (!pm_) return RPC_E_DISCONNECTED;
    // The focused control is named only when it is a child a reader can see. Otherwise the window
    // itself is reported if it has the keyboard, and if not, the result is empty with S_FALSE.
    CControlUI* f = pm_->GetFocus();
    if (f && AccRole(f) && f->IsVisible()) {
      ChildVariant(f, out);
    } else if (GetFocus() == pm_->GetPaintWindow()) {
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
    }
    return out->vt == VT_EMPTY ? S_FALSE : S_OK;
  }
  STDMETHODIMP get_accSelection(VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    return pm_ ? S_FALSE : RPC_E_DISCONNECTED;
  }
  STDMETHODIMP get_accDefaultAction(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    std::wstring action = c ? AccDefaultAction(c) : L"";
    return action.empty() ? DISP_E_MEMBERNOTFOUND : PutString(out, action);
  }
  STDMETHODIMP accSelect(long flags, VARIANT child) override {
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    // Taking focus is the one selection operation offered. Other flags passed along with it are
    // ignored, and without it the call is refused.
    if (!(flags & SELFLAG_TAKEFOCUS)) return DISP_E_MEMBERNOTFOUND;
    if (!c) {
      SetFocus(pm_->GetPaintWindow());
      return S_OK;
    }
    // The same three conditions under which AccState reports a control as focusable.
    if (!c->IsFocusable() || !c->IsVisible() || !c->IsEnabled()) return E_INVALIDARG;
    c->SetFocus();
    return S_OK;
  }
  STDMETHODIMP accLocation(long* x, long* y, long* cx, long* cy, VARIANT child) override {
    if (!x || !y || !cx || !cy) return E_POINTER;
    *x = *y = *cx = *cy = 0;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    HWND h = pm_->GetPaintWindow();
    RECT rc;
    if (c) rc = c->GetPos();
    else GetClientRect(h, &rc);
    // Two points, so both corners are moved to screen coordinates. The reader wants a size and not
    // a second corner, hence the subtraction: left 10 and right 110 give a width of 100.
    MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    *x = rc.left, *y = rc.top, *cx = rc.right - rc.left, *cy = rc.bottom - rc.top;
    return S_OK;
  }
  STDMETHODIMP accNavigate(long dir, VARIANT start, VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    CControlUI* c;
    HRESULT hr = Resolve(start, &c);
    if (FAILED(hr)) return hr;
    std::vector<CControlUI*> kids = AccChildren(pm_);
    CControlUI* to = nullptr;
    if (!c) {
      // From the window itself only its first and last child can be reached. With no children both
      // directions end in S_FALSE, not in an error.
      if (dir == NAVDIR_FIRSTCHILD && !kids.empty()) to = kids.front();
      else if (dir == NAVDIR_LASTCHILD && !kids.empty()) to = kids.back();
      else if (dir != NAVDIR_FIRSTCHILD && dir != NAVDIR_LASTCHILD) return DISP_E_MEMBERNOTFOUND;
    } else {
      // A hidden control still resolves by its id but is not in this list, so it has no
      // neighbours.
      auto it = std::find(kids.begin(), kids.end(), c);
      if (it == kids.end()) return S_FALSE;
      // Siblings follow tree order whatever the layout on screen: down and right mean next, up and
      // left mean previous. Stepping past either end leaves to null and gives S_FALSE, while a
      // direction of neither kind is an error.
      bool next = dir == NAVDIR_NEXT || dir == NAVDIR_DOWN || dir == NAVDIR_RIGHT;
      bool prev = dir == NAVDIR_PREVIOUS || dir == NAVDIR_UP || dir == NAVDIR_LEFT;
      if (next && it + 1 != kids.end()) to = *(it + 1);
      else if (prev && it != kids.begin()) to = *(it - 1);
      else if (!next && !prev) return E_INVALIDARG;
    }
    if (!to) return S_FALSE;
    ChildVariant(to, out);
    return S_OK;
  }
  STDMETHODIMP accHitTest(long x, long y, VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    if (!pm_) return RPC_E_DISCONNECTED;
    HWND h = pm_->GetPaintWindow();
    POINT pt{x, y};
    ScreenToClient(h, &pt);
    RECT client;
    GetClientRect(h, &client);
    if (!PtInRect(&client, pt)) return S_FALSE;
    // The deepest hit may be a layout or spacer that readers do not know, so the search climbs to
    // the nearest ancestor with a role. If there is none, the window itself is the answer.
    CControlUI* c = pm_->FindControl(pt);
    while (c && !AccRole(c)) c = c->GetParent();
    if (c) {
      ChildVariant(c, out);
    } else {
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
    }
    return S_OK;
  }
  STDMETHODIMP accDoDefaultAction(VARIANT child) override {
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    if (FAILED(hr)) return hr;
    if (!c || AccDefaultAction(c).empty()) return DISP_E_MEMBERNOTFOUND;
    if (!c->IsVisible() || !c->IsEnabled()) return E_FAIL;
    // Acted on from the window's message loop: a click may open a modal box,
    // which must not hold the reader's call.
    return PostMessageW(pm_->GetPaintWindow(), ActionMessage(), WPARAM(child.lVal), 0) ? S_OK : E_FAIL;
  }
  STDMETHODIMP put_accName(VARIANT, BSTR) override { return pm_ ? E_NOTIMPL : RPC_E_DISCONNECTED; }
  STDMETHODIMP put_accValue(VARIANT, BSTR) override { return pm_ ? E_NOTIMPL : RPC_E_DISCONNECTED; }

 private:
  // Private, so a root can only go through Release.
  virtual ~AccRoot() { Disconnect(); }

  // S_OK with *c the control, or null for the client object itself.
  HRESULT Resolve(const VARIANT& child, CControlUI** c) {
    *c = nullptr;
    // This check comes first because the callers use pm_ without testing it again once Resolve has
    // succeeded.
    if (!pm_) return RPC_E_DISCONNECTED;
    if (child.vt != VT_I4) return E_INVALIDARG;
    if (child.lVal == CHILDID_SELF) return S_OK;
    CControlUI* found = AccControlById(pm_, child.lVal);
    // A control with role 0 has a place in the numbering but cannot be addressed. Visibility is
    // deliberately not tested, unlike in AccChildren.
    if (!found || !AccRole(found)) return E_INVALIDARG;
    *c = found;
    return S_OK;
  }

  HRESULT NoString(const VARIANT& child, BSTR* out) {
    if (out) *out = nullptr;
    CControlUI* c;
    HRESULT hr = Resolve(child, &c);
    return FAILED(hr) ? hr : S_FALSE;
  }

  CPaintManagerUI* pm_;
  size_t cursor_ = 0;
  std::map<LONG, BoxChild*> boxes_;
};

// Client objects of the windows of this thread's toolkit, by paint manager.
std::vector<std::pair<const CPaintManagerUI*, AccRoot*>> g_roots;

AccRoot* FindRoot(const CPaintManagerUI* pm) {
  for (auto& r : g_roots)
    if (r.first == pm) return r.second;
  return nullptr;
}

AccRoot* RootFor(CPaintManagerUI* pm) {
  if (AccRoot* r = FindRoot(pm)) return r;
  auto* r = new AccRoot(pm);
  g_roots.emplace_back(pm, r);
  return r;
}

BoxChild::BoxChild(AccRoot* root, LONG id) : root_(root), id_(id) {
  root_->AddRef();
  CControlUI* c = AccControlById(root->pm(), id);
  // Null when the control is gone or has no window yet; no proxy is made then and the object acts
  // as disconnected from the start.
  hwnd_ = BoxWindow(c);
  if (hwnd_)
    CreateStdAccessibleObject(hwnd_, OBJID_CLIENT, kIidAccessible, reinterpret_cast<void**>(&proxy_));
}

BoxChild::~BoxChild() {
  if (proxy_) proxy_->Release();
  root_->Release();
}

CControlUI* BoxChild::Live() const {
  // The tests run from cheap to costly, and the id lookup needs a connected manager. The last
  // comparison guards against the id now belonging to another control, or to the same box with a
  // new window.
  if (!proxy_ || !root_->pm() || !IsWindow(hwnd_)) return nullptr;
  CControlUI* c = AccControlById(root_->pm(), id_);
  return c && BoxWindow(c) == hwnd_ ? c : nullptr;
}

STDMETHODIMP BoxChild::get_accParent(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!Live()) return RPC_E_DISCONNECTED;
  return root_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

// Among the window's children, as the client object orders them.
STDMETHODIMP BoxChild::accNavigate(long dir, VARIANT start, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_EMPTY;
  if (!Live()) return RPC_E_DISCONNECTED;
  if (!IsSelf(start)) return E_INVALIDARG;
  // The box has no children. Answered here because the root would treat these directions on a
  // child as invalid.
  if (dir == NAVDIR_FIRSTCHILD || dir == NAVDIR_LASTCHILD) return S_FALSE;
  VARIANT me;
  me.vt = VT_I4;
  me.lVal = id_;
  return root_->accNavigate(dir, me, out);
}

}  // namespace

// --- mapping --------------------------------------------------------------------

LONG AccRole(const CControlUI* c) {
  if (!c) return 0;
  // The order decides for a control that passes more than one cast: an option that is also a
  // button must be recognised before the button test, or it would lose its checked role.
  if (IsBox(c)) return ROLE_SYSTEM_TEXT;
  if (dynamic_cast<const CProgressUI*>(c)) return ROLE_SYSTEM_PROGRESSBAR;
  if (dynamic_cast<const COptionUI*>(c)) return ROLE_SYSTEM_CHECKBUTTON;
  if (dynamic_cast<const CButtonUI*>(c)) return IsLink(c) ? ROLE_SYSTEM_LINK : ROLE_SYSTEM_PUSHBUTTON;
  if (dynamic_cast<const CLabelUI*>(c)) {
    if (!c->GetText().empty()) return ROLE_SYSTEM_STATICTEXT;
    // A picture counts only when the skin says what it shows.
    if (!c->GetBkImage().empty() && (!c->GetAccName().empty() || !c->GetToolTip().empty())) return ROLE_SYSTEM_GRAPHIC;
  }
  return 0;
}

std::wstring AccName(const CControlUI* c) {
  if (!c) return {};
  // A box's text is left out because it is what the user typed, and AccValue reports it. An empty
  // result is allowed and makes BoxChild ask the proxy.
  if (!IsBox(c) && !c->GetText().empty()) return c->GetText();
  if (!c->GetToolTip().empty()) return c->GetToolTip();
  return c->GetAccName();
}

LONG AccState(const CControlUI* c) {
  if (!c) return 0;
  LONG s = 0;
  bool shown = c->IsVisible(), enabled = c->IsEnabled();
  if (!shown) s |= STATE_SYSTEM_INVISIBLE;
  if (!enabled) s |= STATE_SYSTEM_UNAVAILABLE;
  if (c->IsFocusable() && shown && enabled) s |= STATE_SYSTEM_FOCUSABLE;
  if (c->IsFocused()) s |= STATE_SYSTEM_FOCUSED;
  if (auto* o = dynamic_cast<const COptionUI*>(c))
    if (o->IsSelected()) s |= STATE_SYSTEM_CHECKED;
  if (auto* b = dynamic_cast<const CButtonUI*>(c)) {
    if (b->IsHot()) s |= STATE_SYSTEM_HOTTRACKED;
    if (b->IsPushed()) s |= STATE_SYSTEM_PRESSED;
  }
  LONG role = AccRole(c);
  if (role == ROLE_SYSTEM_LINK) s |= STATE_SYSTEM_LINKED;
  if (role == ROLE_SYSTEM_STATICTEXT || role == ROLE_SYSTEM_GRAPHIC || role == ROLE_SYSTEM_PROGRESSBAR)
    s |= STATE_SYSTEM_READONLY;
  return s;
}

std::wstring AccValue(const CControlUI* c) {
  if (auto* p = dynamic_cast<const CProgressUI*>(c)) {
    int lo = p->GetMinValue(), hi = p->GetMaxValue();
    // Clamped first, so the result stays within 0 and 100 for an ordinary range: with limits 0 and
    // 200, a value of 250 reads as 100%.
    int v = std::min(std::max(p->GetValue(), lo), hi);
    // Multiplied in 64 bits so that a large range does not overflow, then cut down, not rounded:
    // 85 of 0 to 200 is 42%. An empty range gives 0% instead of a division by zero.
    int percent = hi > lo ? int((long long)(v - lo) * 100 / (hi - lo)) : 0;
    return std::to_wstring(percent) + L"%";
  }
  if (IsBox(c)) return c->GetText();
  return {};
}

std::wstring AccDefaultAction(const CControlUI* c) {
  switch (AccRole(c)) {
    case ROLE_SYSTEM_PUSHBUTTON: return UiText(IDS_ACTION_PRESS);
    case ROLE_SYSTEM_LINK: return UiText(IDS_ACTION_JUMP);
    case ROLE_SYSTEM_CHECKBUTTON:
      // The cast needs no check because AccRole gives this role only to a COptionUI. The text
      // names what the action will do, so a selected option offers to uncheck.
      return UiText(static_cast<const COptionUI*>(c)->IsSelected() ? IDS_ACTION_UNCHECK : IDS_ACTION_CHECK);
    default: return {};
  }
}

LONG AccChildId(const CPaintManagerUI* pm, const CControlUI* control) {
  std::vector<CControlUI*> all = AllControls(pm);
  auto it = std::find(all.begin(), all.end(), control);
  // Ids start at 1 because 0 is CHILDID_SELF; a control outside the tree therefore gets an id that
  // no child can have.
  return it == all.end() ? 0 : LONG(it - all.begin()) + 1;
}

CControlUI* AccControlById(const CPaintManagerUI* pm, LONG id) {
  std::vector<CControlUI*> all = AllControls(pm);
  // The id comes from a reader or a posted message, so both ends are checked: with 4 controls, 1
  // to 4 are found, while 0, 5 and negative ids give null.
  return id >= 1 && id <= LONG(all.size()) ? all[size_t(id - 1)] : nullptr;
}

std::vector<CControlUI*> AccChildren(const CPaintManagerUI* pm) {
  std::vector<CControlUI*> out;
  for (CControlUI* c : AllControls(pm))
    if (c->IsVisible() && AccRole(c)) out.push_back(c);
  return out;
}

// --- events ---------------------------------------------------------------------

void AccNotify(const CControlUI* c, DWORD event) {
  CPaintManagerUI* pm = c ? c->GetManager() : nullptr;
  HWND hwnd = pm ? pm->GetPaintWindow() : nullptr;
  if (!hwnd) return;
  // The system itself announces focus on a window of its own.
  if (event == EVENT_OBJECT_FOCUS && BoxWindow(c)) return;
  // The id comes from the same walk that Resolve uses, so a reader can ask about the control
  // straight from the event.
  LONG id = AccRole(c) ? AccChildId(pm, c) : CHILDID_SELF;
  NotifyWinEvent(event, hwnd, OBJID_CLIENT, id);
}

void AccNotifyValue(const CControlUI* c, DWORD* last_tick) {
  auto* p = dynamic_cast<const CProgressUI*>(c);
  if (!p) return;
  DWORD now = GetTickCount();
  // Values at or beyond either limit skip the time check, so the finished state is announced even
  // right after another change.
  bool end = p->GetValue() <= p->GetMinValue() || p->GetValue() >= p->GetMaxValue();
  // A stored tick of 0 means nothing was sent yet, which is why a real tick of 0 is saved as 1.
  // After an event at 1000, one at 1200 is dropped and one at 1250 goes out. The unsigned
  // subtraction stays right when the tick counter wraps.
  if (!end && *last_tick && now - *last_tick < 250) return;
  *last_tick = now ? now : 1;
  AccNotify(c, EVENT_OBJECT_VALUECHANGE);
}

// --- the client object ----------------------------------------------------------

IAccessible* AccRootObject(CPaintManagerUI* pm) {
  AccRoot* r = RootFor(pm);
  r->AddRef();
  return r;
}

void AccDisconnect(CPaintManagerUI* pm) {
  for (auto it = g_roots.begin(); it != g_roots.end(); ++it) {
    if (it->first == pm) {
      AccRoot* r = it->second;
      // Taken off the list first, so no lookup can find a root that is being cut off. The Release
      // below gives up only the list's reference; a reader may keep the object, which by then has
      // no manager. Returning at once matters, as the erase invalidates the iterator.
      g_roots.erase(it);
      r->Disconnect();
      r->Release();
      return;
    }
  }
}

bool AccGetObject(CPaintManagerUI* pm, WPARAM wp, LPARAM lp, LRESULT* result) {
  // Cut to 32 bits and made signed before comparing: OBJID_CLIENT is negative, and on 64-bit
  // Windows the same id may arrive with its upper half zero, as 0xFFFFFFFC.
  if (LONG(DWORD(lp)) != OBJID_CLIENT || !pm || !pm->GetRoot()) return false;
  AccRoot* r = RootFor(pm);
  *result = LresultFromObject(kIidAccessible, wp, static_cast<IAccessible*>(r));
  return true;
}

bool AccGetObjectForControl(CControlUI* c, WPARAM wp, LPARAM lp, LRESULT* result) {
  CPaintManagerUI* pm = c ? c->GetManager() : nullptr;
  if (LONG(DWORD(lp)) != OBJID_CLIENT || !pm || !BoxWindow(c)) return false;
  LONG id = AccChildId(pm, c);
  if (!id) return false;
  // BoxObject hands over a reference for this call, given back once the result is made; the map's
  // own reference keeps the box for the next request.
  IDispatch* box = RootFor(pm)->BoxObject(id);
  *result = LresultFromObject(kIidAccessible, wp, box);
  box->Release();
  return true;
}

bool AccHandleAction(CPaintManagerUI* pm, UINT msg, WPARAM wp) {
  if (msg != ActionMessage()) return false;
  // The message carries an id, not a pointer, because the tree may change while it waits in the
  // queue. The control is looked up again and its visibility and enabled state are tested again;
  // if it no longer qualifies nothing happens, but the message still counts as handled.
  auto* b = dynamic_cast<CButtonUI*>(AccControlById(pm, LONG(wp)));
  if (b && b->IsVisible() && b->IsEnabled()) b->Activate();
  return true;
}

}  // namespace ketra::ui
