-- DllManager, GLibTab and export callables, against kernel32 and the test DLL
-- dll_exports.dll that sits beside the test program.

-- GLibTab loads a module on first read and keeps the object.
local k1 = GLibTab.kernel32
eq("GLibTab.kernel32 kind", kind(k1), "DllManager")
eq("GLibTab.kernel32 cached", rawequal(GLibTab.kernel32, k1), true)
eq("GLibTab entry is a plain field", rawequal(rawget(GLibTab, "kernel32"), k1), true)
local k2 = GLibTab.Kernel32
eq("differently spelt key is a separate entry", rawequal(k2, k1), false)
GLibTab.kernel32 = nil
local k3 = GLibTab.kernel32
eq("read after nil loads again", kind(k3), "DllManager")
eq("read after nil gives a new object", rawequal(k3, k1), false)
eq("missing module through GLibTab", GLibTab.no_such_module_4711, nil)
eq("missing module leaves no entry", rawget(GLibTab, "no_such_module_4711"), nil)
eq("GLibTab[true]", GLibTab[true], nil)
eq("GLibTab[{}]", GLibTab[{}], nil)

-- DllManager.Load and Get failures.
local m, code = DllManager.Load("no_such_module_4711.dll")
eq("Load of a missing module", m, nil)
eq("Load of a missing module: code", code, 126)
local kernel = DllManager.Load("kernel32")
eq("Load takes the last argument", kind(DllManager.Load("ignored", "kernel32.dll")), "DllManager")
local f, err = kernel:Get("NoSuchExport4711")
eq("Get of a missing export", f, nil)
eq("Get of a missing export: code", err, 127)
f, err = kernel:Get({})
eq("Get without a name", f, nil)
eq("Get without a name: code", err, 127)
f, err = kernel.Get("GetCurrentProcessId", "int")
eq("Get with dot syntax", f, nil)
eq("Get with dot syntax: message", err, "hModule is nil")

-- System functions.
local getpid, zero = kernel:Get("GetCurrentProcessId", "int")
eq("Get returns 0 as its second result", zero, 0)
local id, last = getpid()
eq("GetCurrentProcessId as int", id, pid)
eq("error code is a number", type(last), "number")
local sleep = GLibTab.kernel32:Get("Sleep")
local r1, r2 = sleep(1)
eq("Sleep without a type returns nil", r1, nil)
eq("Sleep returns the error code", type(r2), "number")
local setlast = kernel:Get("SetLastError")
local _, code_after = setlast(4242)
eq("the error code is read right after the call", code_after, 4242)

-- The test DLL.
local dll = DllManager.Load("dll_exports.dll")
eq("Load dll_exports.dll", kind(dll), "DllManager")

-- 0xFFFFFFFF by return type (including types that mean no result).
local all_ones = {{"int", -1}, {"uint", 4294967295}, {"bool", true}, {"void", nil}, {"INT", nil}, {5, nil}}
for _, c in ipairs(all_ones) do
  eq("0xFFFFFFFF as " .. tostring(c[1]), (dll:Get("ReturnAllOnes", c[1]))(), c[2])
end
eq("0xFFFFFFFF without a type", (dll:Get("ReturnAllOnes"))(), nil)
eq("type from the last two of five arguments", (dll:Get("ReturnAllOnes", "x", "y", "int", false))(), -1)
eq("type and nil flag", (dll:Get("ReturnAllOnes", "uint", nil))(), 4294967295)

-- int, uint and bool read the low 32 bits of the result register only.
local dirty = {{"int", 5}, {"uint", 5}, {"bool", true}}
for _, c in ipairs(dirty) do eq("low half as " .. c[1], (dll:Get("DirtyHighHalf", c[1]))(), c[2]) end

-- How each argument is passed (the word comes back unchanged): value, low 32 bits.
local echo = dll:Get("EchoWord", "uint")
local words = {
  {3000000000, 0x80000000}, {2.5, 2}, {3.5, 4}, {-2.5, 4294967294}, {-1, 4294967295}, {7, 7},
  {true, 1}, {false, 0}, {nil, 0}, {2147483647, 2147483647}, {-2147483649, 0x80000000},
}
for _, c in ipairs(words) do eq("argument " .. tostring(c[1]), echo(c[1]), c[2]) end
-- On win64 numbers are sign-extended to the whole word.
local echo_ptr = dll:Get("EchoWord", "ptr")
local cell = RawBuffer.New(8)
for _, c in ipairs({{-1, 4294967295}, {3000000000, 4294967295}, {7, 0}}) do
  cell:OffsetSetAsPointer(0, (echo_ptr(c[1])))
  eq("upper half of the word for " .. c[1], cell:OffsetGetAsUInt32(4), ptrsize == 8 and c[2] or 0)
end
-- Strings and userdata pass addresses.
local lenA, lenW = dll:Get("LengthA", "uint"), dll:Get("LengthW", "uint")
eq("a Lua string passes its bytes", lenA("hello"), 5)
eq("a numeric string passes its bytes", lenA("12345678"), 8)
eq("an AString passes its block", lenA(AString.New(10, "abc")), 3)
eq("a WString passes its block", lenW(WString.New(1, "露莫x")), 3)
eq("nil passes a null pointer", lenA(nil), 4294967295)
eq("a module object passes its handle cell", (dll:Get("IsOwnHandleCell", "bool"))(dll), true)
local buf = RawBuffer.New(16)
cell:OffsetSetAsPointer(0, (echo_ptr(buf)))
local addr = RawBuffer.New(8)
addr:OffsetSetAsPointer(0, buf:OffsetGetAsPointer(0))
eq("a RawBuffer passes its block address", cell:OffsetGetAsUInt32(0) == addr:OffsetGetAsUInt32(0) and
   cell:OffsetGetAsUInt32(4) == addr:OffsetGetAsUInt32(4), true)
cell:OffsetSetAsPointer(0, (echo_ptr(buf:OffsetGetAsPointer(4))))
eq("a light userdata passes its pointer", cell:OffsetGetAsUInt32(0) - addr:OffsetGetAsUInt32(0), 4)

-- Writes through the blocks.
local ok = (dll:Get("FillPair", "bool"))(buf, 7)
eq("FillPair result", ok, true)
eq("FillPair wrote the first value", buf:OffsetGetAsUInt32(0), 7)
eq("FillPair wrote the second value", buf:OffsetGetAsUInt32(4), 8)
local path = WString.New(260)
local n = (dll:Get("WritePath", "uint"))(path, 260)
eq("WritePath length", n, 27)
eq("WString after the DLL wrote into it", tostring(path), "C:\\Program Files\\露莫\\app.exe")
eq("# after the DLL wrote into it", #path, 27)

-- Text and pointer results.
local texts = {
  {"AnsiText", "astr", {}, "ansi text"}, {"WideText", "wstr", {}, "宽字符 wide"},
  {"EchoWord", "astr", {0}, ""}, {"EchoWord", "wstr", {0}, ""},
  {"EchoWord", "astr", {101}, "资源里的文字"}, {"EchoWord", "astr", {102}, ""},
  {"EchoWord", "astr", {AString.New(8, "back")}, "back"}, {"EchoWord", "wstr", {WString.New(8, "露莫")}, "露莫"},
}
for _, c in ipairs(texts) do
  local fn = dll:Get(c[1], c[2])
  eq(c[1] .. " as " .. c[2] .. " " .. tostring(c[3][1]), fn(table.unpack(c[3])), c[4])
end
local block = (dll:Get("Block", "ptr"))()
eq("ptr result type", type(block), "userdata")
eq("reading a DLL's block through a ptr result", RB.OffsetGetAsUInt32(block, 0), 0x11223344)
eq("text in a DLL's block", RB.OffsetGetAsAString(block, 4), "ok")

-- Ten arguments, each in its place.
local weigh = dll:Get("Weigh10", "int")
local expected = 0
for i = 1, 10 do expected = expected + (11 - i) * 2 ^ (i - 1) end
eq("ten arguments", weigh(10, 9, 8, 7, 6, 5, 4, 3, 2, 1), expected)
eq("ten arguments with negatives", weigh(-1, 0, 0, 0, 0, 0, 0, 0, 0, -1), -513)

-- A cdecl export with the caller-cleans flag, called many times: the frame
-- stays intact (a leak of 12 bytes per call would show long before the end).
local digits = dll:Get("CdeclDigits", "int", true)
local all = true
for i = 1, 20000 do
  if digits(1, 2, i % 10) ~= 120 + i % 10 then all = false end
end
eq("cdecl calls", all, true)
local fail = dll:Get("FailWith", "uint")
local r, e = fail(1234)
eq("FailWith result", r, 0)
eq("FailWith error code", e, 1234)

-- UnLoad: the module answers as a released one; nothing crashes.
local stale = dll:Get("ReturnAllOnes", "uint")
eq("UnLoad returns nil", dll:UnLoad(), nil)
eq("second UnLoad is harmless", dll:UnLoad(), nil)
f, err = dll:Get("ReturnAllOnes", "uint")
eq("Get after UnLoad", f, nil)
eq("Get after UnLoad: message", err, "hModule is nil")
local rs, re = stale()
eq("a callable of a released module returns nil", rs, nil)
eq("a callable of a released module returns an error code", type(re) == "number" and re ~= 0, true)
eq("UnLoad of a non-module", DllManager.Load("kernel32").UnLoad({}), nil)
local again = DllManager.Load("dll_exports.dll")
eq("loads again after UnLoad", (again:Get("ReturnAllOnes", "int"))(), -1)
