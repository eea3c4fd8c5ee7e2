-- Calls the 32-bit build makes the x86 way: stdcall exports of kernel32 and
-- user32 that remove their own arguments, cdecl exports whose caller does,
-- and stdcall exports given the wrong number of arguments, after which every
-- later call must still see an intact stack.
local k = DllManager.Load("kernel32")
local u = DllManager.Load("user32")

-- kernel32, stdcall, 0 to 8 arguments, results of each type.
local tick = k:Get("GetTickCount", "uint")
eq("GetTickCount", type(tick()), "number")
local self_process = (k:Get("GetCurrentProcess", "ptr"))()
eq("GetCurrentProcess is a pointer", type(self_process), "userdata")
eq("GetProcessId of the pseudo handle", (k:Get("GetProcessId", "int"))(self_process), pid)
local cmdline = (k:Get("GetCommandLineW", "wstr"))()
eq("GetCommandLineW as wstr", cmdline:find(".exe", 1, true) ~= nil, true)
eq("GetCommandLineA as astr (an ASCII path)", (k:Get("GetCommandLineA", "astr"))(), cmdline)
local muldiv = k:Get("MulDiv", "int")
eq("MulDiv 3 arguments", muldiv(7, 9, 3), 21)
eq("MulDiv negative", muldiv(-7, 9, 3), -21)
eq("MulDiv overflow is -1", muldiv(2147483647, 2, 1), -1)
local copy = WString.New(16)
local copied = (k:Get("lstrcpynW", "wstr"))(copy, WString.New(1, "露莫桌面日历"), 5)
eq("lstrcpynW result", copied, "露莫桌面")
eq("lstrcpynW wrote the block", tostring(copy), "露莫桌面")
local info = WString.New(16)
local n = (k:Get("GetLocaleInfoW", "int"))(0x0409, 0x1001, info, 16)  -- LOCALE_SENGLANGUAGE
eq("GetLocaleInfoW 4 arguments", tostring(info), "English")
eq("GetLocaleInfoW count", n, 8)
eq("CompareStringW 6 arguments", (k:Get("CompareStringW", "int"))(0x0409, 1, WString.New(1, "ABC"), -1,
   WString.New(1, "abc"), -1), 2)  -- NORM_IGNORECASE: CSTR_EQUAL
local ansi = AString.New(32)
local bytes = (k:Get("WideCharToMultiByte", "int"))(0, 0, WString.New(1, "Lumo"), -1, ansi, 32, nil, nil)
eq("WideCharToMultiByte 8 arguments", bytes, 5)
eq("WideCharToMultiByte text", tostring(ansi), "Lumo")
eq("IsBadReadPtr false", (k:Get("IsBadReadPtr", "bool"))(ansi, 4), false)

-- user32, stdcall: a hidden pop-up window (no frame) made with twelve arguments.
local create = u:Get("CreateWindowExW", "ptr")
local hwnd = create(0, WString.New(1, "STATIC"), WString.New(1, "露莫窗口"), 0x80000000, 10, 20, 300, 40, nil, nil, nil, nil)
eq("CreateWindowExW 12 arguments", type(hwnd), "userdata")
eq("IsWindow", (u:Get("IsWindow", "bool"))(hwnd), true)
eq("GetWindowTextLengthW 1 argument", (u:Get("GetWindowTextLengthW", "int"))(hwnd), 4)
local title = WString.New(32)
eq("GetWindowTextW 3 arguments", (u:Get("GetWindowTextW", "int"))(hwnd, title, 32), 4)
eq("GetWindowTextW text", tostring(title), "露莫窗口")
eq("SendMessageW 4 arguments", (u:Get("SendMessageW", "int"))(hwnd, 0x000E, 0, 0), 4)  -- WM_GETTEXTLENGTH
local rect = RawBuffer.New(16)
eq("GetClientRect", (u:Get("GetClientRect", "bool"))(hwnd, rect), true)
eq("client width", rect:OffsetGetAsInt32(8), 300)
eq("client height", rect:OffsetGetAsInt32(12), 40)
eq("DestroyWindow", (u:Get("DestroyWindow", "bool"))(hwnd), true)
eq("IsWindow after DestroyWindow", (u:Get("IsWindow", "bool"))(hwnd), false)

-- user32's wsprintfW is cdecl (it takes any number of arguments).
local text = WString.New(64)
local printf = u:Get("wsprintfW", "int", true)
eq("wsprintfW ten arguments", printf(text, WString.New(1, "%d,%d,%d,%d,%d,%d,%d,%u"), 1, 2, 3, 4, 5, 6, 7, -1), 24)
eq("wsprintfW text", tostring(text), "1,2,3,4,5,6,7,4294967295")

-- cdecl exports of our test DLL.
local dll = DllManager.Load("dll_exports.dll")
eq("cdecl 0 arguments", (dll:Get("CdeclNone", "int", true))(), 4711)
eq("cdecl 1 argument", (dll:Get("CdeclNegate", "int", true))(5), -5)
eq("cdecl 4 arguments", (dll:Get("CdeclWeigh4", "int", true))(1, 2, 3, 4), 4321)
local weigh10 = dll:Get("CdeclWeigh10", "int", true)
eq("cdecl 10 arguments", weigh10(10, 9, 8, 7, 6, 5, 4, 3, 2, 1), 2036)

-- The wrong number of arguments: too many for a stdcall export that removes
-- none or one, too few for one that removes three. The stack is put back
-- after each call, so what follows still works.
eq("GetTickCount with five extra arguments", type(tick(1, 2, 3, 4, 5)), "number")
eq("lstrlenW with two extra arguments", (k:Get("lstrlenW", "int"))(WString.New(1, "abc"), 1, 2), 3)
eq("MulDiv with two of its three arguments", type(muldiv(6, 2)), "number")
eq("a cdecl export called without the flag", (dll:Get("CdeclWeigh4", "int"))(1, 2, 3, 4), 4321)
local all = true
for i = 1, 5000 do
  if muldiv(i, 6, 3) ~= 2 * i or weigh10(i, 0, 0, 0, 0, 0, 0, 0, 0, 1) ~= i + 512 then all = false end
end
eq("calls after the mismatches", all, true)
