#pragma once
// What a screen reader sees of a toolkit window: the window's client object
// (IAccessible, answered to WM_GETOBJECT) with one child per visible control
// that means something to a reader, and the WinEvents that tell it of changes.
//
// Children are simple elements named by child ids, except the folder box,
// whose system edit window gets a child object: the system's own proxy for
// that window with the name our control gives. A child id is the control's
// place in a depth-first walk of the whole tree (from 1), so it stays the same
// while views come and go, and an event raised for a control names it for
// good. Hidden controls are no children but still answer (state invisible).
#include <windows.h>

#include <string>
#include <vector>

struct IAccessible;

namespace ketra::ui {

class CControlUI;
class CPaintManagerUI;

// What a control is to a reader; role 0 means it is left out (spacers,
// layouts, pictures nobody named).
LONG AccRole(const CControlUI* control);
// Its text; for a control without text its tooltip; then the skin's
// "accname". The folder box's text is its value: its name is the "accname".
std::wstring AccName(const CControlUI* control);
LONG AccState(const CControlUI* control);
// The progress as a percentage ("42%"), the folder box's text; else empty.
std::wstring AccValue(const CControlUI* control);
// In the run's language (zh-CN: "按下" for a button, "选中"/"取消选中" for an
// option, "跳转" for a link).
std::wstring AccDefaultAction(const CControlUI* control);

// Child id of a control of the manager's tree; 0 when it is not in the tree.
LONG AccChildId(const CPaintManagerUI* pm, const CControlUI* control);
CControlUI* AccControlById(const CPaintManagerUI* pm, LONG id);
// The visible controls with a role, in tree order.
std::vector<CControlUI*> AccChildren(const CPaintManagerUI* pm);

// Raises a WinEvent for a control (nothing before the window exists). A
// control that is no child (a layout, a view) stands for the client object
// as a whole. EVENT_OBJECT_FOCUS is left to the system for a control that is
// a window of its own.
void AccNotify(const CControlUI* control, DWORD event);
// The progress moved: a value change, at most four a second, but always the
// first and the last value.
void AccNotifyValue(const CControlUI* control, DWORD* last_tick);

// The client object of a manager's window: made on the first request and
// kept until AccDisconnect (on WM_DESTROY, and when the manager goes), which
// cuts it from the window and its controls; every call on it, or on a child
// object it handed out, then fails with RPC_E_DISCONNECTED.
IAccessible* AccRootObject(CPaintManagerUI* pm);  // AddRef'd
void AccDisconnect(CPaintManagerUI* pm);
// WM_GETOBJECT for the window. False when the request is not for the client
// object (the default handling answers it).
bool AccGetObject(CPaintManagerUI* pm, WPARAM wp, LPARAM lp, LRESULT* result);
// WM_GETOBJECT for a control's own window (the folder box): the same child
// object the window's client object hands out.
bool AccGetObjectForControl(CControlUI* control, WPARAM wp, LPARAM lp, LRESULT* result);
// The message by which accDoDefaultAction asks the window to act (posted, so
// that the reader is never held by what the click opens); true when handled.
bool AccHandleAction(CPaintManagerUI* pm, UINT msg, WPARAM wp);

}  // namespace ketra::ui
