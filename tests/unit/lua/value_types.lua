-- AString, WString and RawBuffer as scripts see them.

-- Libraries: globals, package entries and metatables under their registry names.
local reg = debug.getregistry()
for _, name in ipairs({"AString", "WString", "RawBuffer", "DllManager"}) do
  eq(name .. " in package.loaded", package.loaded[name], _G[name])
  eq("require " .. name, require(name), _G[name])
  eq(name .. "MetaTable registered", type(reg[name .. "MetaTable"]), "table")
end
eq("RawBufferMetaTable.__index", reg.RawBufferMetaTable.__index, reg.RawBufferMetaTable)
eq("GLibTab metatable", getmetatable(GLibTab), reg.GlobalLibTableMetaTable)
eq("GLibTab.__index", type(reg.GlobalLibTableMetaTable.__index), "function")

-- Constructors: label, constructor, block bytes (nil: no object), #, tostring, kind.
local constructors = {
  {"AString.New(0)", function() return AString.New(0) end, nil},
  {"AString.New()", function() return AString.New() end, nil},
  {"AString.New('x')", function() return AString.New("x") end, nil},
  {"WString.New(-3)", function() return WString.New(-3) end, nil},
  {"AString.New(0, '')", function() return AString.New(0, "") end, 1, 0, ""},
  {"AString.New(0, nil)", function() return AString.New(0, nil) end, 1, 0, ""},
  {"WString.New(-3, nil)", function() return WString.New(-3, nil) end, 2, 0, ""},
  {"AString.New(2, 'abc')", function() return AString.New(2, "abc") end, 4, 3, "abc"},
  {"AString.New(10)", function() return AString.New(10) end, 10, 0, ""},
  {"AString.New('4')", function() return AString.New("4") end, 4, 0, ""},
  {"AString.New(2.5)", function() return AString.New(2.5) end, 2, 0, ""},
  {"AString.New(3.5)", function() return AString.New(3.5) end, 4, 0, ""},
  {"WString.New(260)", function() return WString.New(260) end, 520, 0, ""},
  {"WString.New(2, 'abc')", function() return WString.New(2, "abc") end, 8, 3, "abc"},
  {"WString.New(1, utf-8)", function() return WString.New(1, "露莫") end, 6, 2, "露莫"},
  {"AString.New(5, 12)", function() return AString.New(5, 12) end, 5, 2, "12"},
  {"AString.New(1, 'a\\0b')", function() return AString.New(1, "a\0b") end, 2, 1, "a"},
  {"AString.New(1, WString)", function() return AString.New(1, WString.New(9, "xyz")) end, 4, 3, "xyz"},
  {"WString.New(1, AString)", function() return WString.New(1, AString.New(9, "xyz")) end, 8, 3, "xyz"},
  {"AString.New(5, {})", function() return AString.New(5, {}) end, 5, 0, ""},
  {"AString.New(5, true)", function() return AString.New(5, true) end, 5, 0, ""},
  {"WString.New(3, RawBuffer)", function() return WString.New(3, RawBuffer.New(8)) end, 6, 0, ""},
  {"RawBuffer.New(0)", function() return RawBuffer.New(0) end, nil},
  {"RawBuffer.New('x')", function() return RawBuffer.New("x") end, nil},
  {"RawBuffer.New()", function() return RawBuffer.New() end, nil},
  {"RawBuffer.New('16')", function() return RawBuffer.New("16") end, 16},
  {"RawBuffer.New(2.5)", function() return RawBuffer.New(2.5) end, 2},
  {"RawBuffer.New(-4294967290)", function() return RawBuffer.New(-4294967290) end, 6},
  {"RawBuffer.New(4294967298)", function() return RawBuffer.New(4294967298) end, 2},
}
for _, c in ipairs(constructors) do
  local label, make, size, len, text = c[1], c[2], c[3], c[4], c[5]
  local o = make()
  if size == nil then
    eq(label .. " gives nil", o, nil)
  else
    eq(label .. " block", block_size(o), size)
    local expected_kind = label:match("^(%a+)%.")
    eq(label .. " kind", kind(o), expected_kind)
    if len then
      eq(label .. " #", #o, len)
      eq(label .. " tostring", tostring(o), text)
    end
    -- Everything after the text is zero.
    local zeros = true
    for i = (len or 0) * (expected_kind == "WString" and 2 or 1), size - 1 do
      if RB.OffsetGetAsUInt8(o, i) ~= 0 then zeros = false end
    end
    eq(label .. " zero-filled after the text", zeros, true)
  end
end

-- Reading s[i]: object, index, expected (nil) or an error naming the type.
local w = WString.New(3, "ab")
local a = AString.New(5, "ab")
local reads = {
  {"w[0]", w, 0, "a"}, {"w[1]", w, 1, "b"}, {"w[2] terminator", w, 2, ""}, {"w[-1]", w, -1, nil},
  {"w.size", w, "size", "a"}, {"w[0.5] rounds to 0", w, 0.5, "a"}, {"w[1.5] rounds to 2", w, 1.5, ""},
  {"w['1']", w, "1", "b"}, {"w[true]", w, true, "a"},
  {"a[1]", a, 1, "b"}, {"a[4] inside the block", a, 4, ""}, {"a[-5]", a, -5, nil},
  {"utf-16 unit", WString.New(1, "露莫"), 1, "莫"},
}
for _, r in ipairs(reads) do eq("read " .. r[1], r[2][r[3]], r[4]) end
raises("w[3] past the block", "WString index 3", function() return w[3] end)
raises("a[5] past the block", "AString index 5", function() return a[5] end)

-- Assigning s[i] = v: type, initial text, index, value, text afterwards.
local writes = {
  {AString, "ab", 0, "x", "ab"}, {AString, "ab", 1, "x", "ax"}, {AString, "ab", 2, "x", "ab"},
  {AString, "ab", 1, "", "ab"}, {AString, "ab", 1, "yz", "ay"}, {AString, "ab", 1, 7, "a7"},
  {AString, "ab", 1, true, "ab"}, {AString, "ab", 1.4, "x", "ax"}, {AString, "ab", -1, "x", "ab"},
  {WString, "ab", 1, "露", "a露"}, {WString, "abc", 2, "z", "abz"}, {WString, "abc", 3, "z", "abc"},
  {WString, "abc", "2", "z", "abz"}, {WString, "abc", {}, "z", "abc"},
}
for i, c in ipairs(writes) do
  local s = c[1].New(10, c[2])
  s[c[3]] = c[4]
  eq("write #" .. i .. " " .. tostring(c[3]) .. "=" .. tostring(c[4]), tostring(s), c[5])
end

-- Concatenation: expression, text, kind, block bytes.
local a5 = AString.New(5, "ab")
local wxy = WString.New(10, "xy")
local concats = {
  {"AString .. 'cd'", a5 .. "cd", "abcd", "AString", 5},
  {"'cd' .. AString", "cd" .. a5, "cdab", "AString", 5},
  {"AString .. 12", a5 .. 12, "ab12", "AString", 5},
  {"AString .. WString", a5 .. wxy, "abxy", "AString", 5},
  {"WString .. AString", wxy .. a5, "xyab", "WString", 10},
  {"WString .. 'é'", wxy .. "é", "xyé", "WString", 8},
  {"AString .. nil", a5 .. nil, "ab", "AString", 3},
  {"{} .. WString", setmetatable({}, nil) .. wxy, "xy", "WString", 6},
  {"AString .. RawBuffer", a5 .. RawBuffer.New(4), "ab", "AString", 3},
}
for _, c in ipairs(concats) do
  eq(c[1] .. " text", tostring(c[2]), c[3])
  eq(c[1] .. " kind", kind(c[2]), c[4])
  eq(c[1] .. " block", block_size(c[2]), c[5])
end

-- Equality.
local equalities = {
  {"WString ab (5) == WString ab (10)", WString.New(5, "ab") == WString.New(10, "ab"), true},
  {"WString ab == WString aB", WString.New(5, "ab") == WString.New(5, "aB"), false},
  {"AString ab == AString ab", AString.New(2, "ab") == AString.New(9, "ab"), true},
  {"AString ab == 'ab'", AString.New(2, "ab") == "ab", false},
  {"AString ab == WString ab", AString.New(2, "ab") == WString.New(2, "ab"), false},
  {"AString == RawBuffer", AString.New(4) == RawBuffer.New(4), false},
}
for _, c in ipairs(equalities) do eq(c[1], c[2], c[3]) end

-- Setters then getters: setter, offset, value, getter, offset, expected.
local roundtrips = {
  {"OffsetSetAsUInt32", 0, 4294967295, "OffsetGetAsInt32", 0, -1},
  {"OffsetSetAsUInt32", 0, 4294967295, "OffsetGetAsUInt16", 2, 65535},
  {"OffsetSetAsUInt32", 0, 4294967295, "OffsetGetAsUInt32", 0, 4294967295},
  {"OffsetSetAsUInt32", 0, -1, "OffsetGetAsUInt32", 0, 4294967295},
  {"OffsetSetAsUInt32", 0, 4294967296, "OffsetGetAsUInt32", 0, 0},
  {"OffsetSetAsInt32", 0, 3000000000, "OffsetGetAsUInt32", 0, 0x80000000},
  {"OffsetSetAsInt32", 0, -2147483649, "OffsetGetAsInt32", 0, -2147483648},
  {"OffsetSetAsInt32", 0, 2.5, "OffsetGetAsInt32", 0, 2},
  {"OffsetSetAsInt32", 0, -2.5, "OffsetGetAsInt32", 0, -2},
  {"OffsetSetAsInt32", 0, "17", "OffsetGetAsInt32", 0, 17},
  {"OffsetSetAsInt32", 0, "x", "OffsetGetAsInt32", 0, 0},
  {"OffsetSetAsInt32", 0, {}, "OffsetGetAsInt32", 0, 0},
  {"OffsetSetAsUInt8", 0, 2.5, "OffsetGetAsUInt8", 0, 2},
  {"OffsetSetAsUInt8", 0, 3.5, "OffsetGetAsUInt8", 0, 4},
  {"OffsetSetAsUInt8", 0, 256, "OffsetGetAsUInt8", 0, 0},
  {"OffsetSetAsUInt8", 0, -1, "OffsetGetAsUInt8", 0, 255},
  {"OffsetSetAsInt8", 0, 200, "OffsetGetAsInt8", 0, -56},
  {"OffsetSetAsInt8", 0, 3000000000, "OffsetGetAsUInt8", 0, 0},
  {"OffsetSetAsInt16", 0, -2, "OffsetGetAsUInt16", 0, 65534},
  {"OffsetSetAsInt16", 0, 40000, "OffsetGetAsInt16", 0, -25536},
  {"OffsetSetAsUInt16", 0, 65536 + 7, "OffsetGetAsUInt16", 0, 7},
  {"OffsetSetAsUInt32", 1, 0x01020304, "OffsetGetAsUInt8", 1, 4},
  {"OffsetSetAsUInt32", 1, 0x01020304, "OffsetGetAsUInt16", 3, 0x0102},
  {"OffsetSetAsBoolean", 0, 0, "OffsetGetAsUInt32", 0, 1},
  {"OffsetSetAsBoolean", 0, "", "OffsetGetAsUInt32", 0, 1},
  {"OffsetSetAsBoolean", 0, false, "OffsetGetAsUInt32", 0, 0},
  {"OffsetSetAsBoolean", 0, nil, "OffsetGetAsBoolean", 0, false},
  {"OffsetSetAsUInt32", 4, 256, "OffsetGetAsBoolean", 4, true},
}
for _, c in ipairs(roundtrips) do
  local buf = RawBuffer.New(8)
  eq(c[1] .. " returns nothing", select("#", buf[c[1]](buf, c[2], c[3])), 0)
  eq(string.format("%s(%s, %s) then %s(%s)", c[1], c[2], tostring(c[3]), c[4], c[5]), buf[c[4]](buf, c[5]), c[6])
end

-- 3000000000 through OffsetSetAsInt32 stores the bytes 00 00 00 80.
local b = RawBuffer.New(4)
b:OffsetSetAsInt32(0, 3000000000)
eq("Int32 saturation bytes", string.format("%02x %02x %02x %02x", b:OffsetGetAsUInt8(0), b:OffsetGetAsUInt8(1),
   b:OffsetGetAsUInt8(2), b:OffsetGetAsUInt8(3)), "00 00 00 80")

-- Operands come from the end of the argument list.
local buf = RawBuffer.New(8)
RB.OffsetSetAsUInt32("ignored", {}, buf, 4, 99)
eq("setter operands from the end", buf:OffsetGetAsUInt32(4), 99)
eq("getter operands from the end", RB.OffsetGetAsUInt32(nil, "x", buf, 4), 99)
eq("method on an AString block", RB.OffsetGetAsUInt8(AString.New(3, "AB"), 1), 66)

-- Pointers: the address of a byte, used as a receiver; pointer-sized stores.
local p = buf:OffsetGetAsPointer(4)
eq("pointer type", type(p), "userdata")
eq("read through a pointer", RB.OffsetGetAsUInt32(p, 0), 99)
RB.OffsetSetAsUInt16(p, 2, 0xBEEF)
eq("write through a pointer", buf:OffsetGetAsUInt16(6), 0xBEEF)
eq("negative offset from a pointer", RB.OffsetGetAsUInt32(p, -4), 0)
local cell1, cell2 = RawBuffer.New(8), RawBuffer.New(8)
cell1:OffsetSetAsPointer(0, buf)                     -- a full userdata: its block address
cell2:OffsetSetAsPointer(0, buf:OffsetGetAsPointer(0)) -- a light userdata: its pointer
local same = true
for i = 0, 7 do if cell1:OffsetGetAsUInt8(i) ~= cell2:OffsetGetAsUInt8(i) then same = false end end
eq("OffsetSetAsPointer stores the block address", same, true)
eq("the stored address is not 0", cell1:OffsetGetAsUInt32(0) + cell1:OffsetGetAsUInt32(4) > 0, true)
cell1:OffsetSetAsPointer(0, 12345)
eq("OffsetSetAsPointer of a number stores 0", cell1:OffsetGetAsUInt32(0) + cell1:OffsetGetAsUInt32(4), 0)
-- The pointer field is as wide as a pointer of this build.
local fits = pcall(RB.OffsetSetAsPointer, RawBuffer.New(4), 0, buf)
eq("pointer field width", fits, ptrsize == 4)

-- Whole-block copies: a WString of 3 units holding ab is 6 bytes at offsets 4..9.
local t = RawBuffer.New(12)
for i = 0, 11 do t:OffsetSetAsUInt8(i, 0xEE) end
t:OffsetSetAsWString(4, WString.New(3, "ab"))
local bytes = {}
for i = 0, 11 do bytes[#bytes + 1] = string.format("%02x", t:OffsetGetAsUInt8(i)) end
eq("OffsetSetAsWString copies the block", table.concat(bytes, " "), "ee ee ee ee 61 00 62 00 00 00 ee ee")
eq("OffsetGetAsWString", t:OffsetGetAsWString(4), "ab")
t:OffsetSetAsAString(0, AString.New(4, "xy"))
eq("OffsetSetAsAString copies 4 bytes", t:OffsetGetAsUInt8(3), 0)
eq("OffsetSetAsAString leaves the next byte", t:OffsetGetAsUInt8(4), 0x61)
eq("OffsetGetAsAString", t:OffsetGetAsAString(0), "xy")
t:OffsetSetAsAString(8, RawBuffer.New(2))
eq("OffsetSetAsAString of a RawBuffer copies its 2 bytes", t:OffsetGetAsUInt16(8), 0)
t:OffsetSetAsWString(0, "露")
eq("OffsetSetAsWString of a Lua string writes UTF-16", t:OffsetGetAsWString(0), "露")
t:OffsetSetAsWString(0, 5)
eq("OffsetSetAsWString of a number copies nothing", t:OffsetGetAsWString(0), "露")
t:OffsetSetAsWString(0, buf:OffsetGetAsPointer(0))
eq("OffsetSetAsWString of a light userdata copies nothing", t:OffsetGetAsWString(0), "露")
local overlap = RawBuffer.New(8)
overlap:OffsetSetAsUInt32(0, 0x04030201)
overlap:OffsetSetAsWString(0, overlap)
eq("copying a block onto itself", overlap:OffsetGetAsUInt32(0), 0x04030201)

-- Outside the block: a script error naming the operation.
local b8 = RawBuffer.New(8)
local full = RawBuffer.New(4)
for i = 0, 3 do full:OffsetSetAsUInt8(i, 65) end
local outside = {
  {"OffsetGetAsInt32", b8, 5}, {"OffsetGetAsInt32", b8, -1}, {"OffsetGetAsUInt8", b8, 8},
  {"OffsetGetAsPointer", b8, 9}, {"OffsetSetAsUInt16", b8, 7, 1}, {"OffsetSetAsBoolean", b8, 6, true},
  {"OffsetSetAsWString", b8, 4, WString.New(3)}, {"OffsetGetAsAString", full, 0},
  {"OffsetGetAsWString", full, 2}, {"OffsetGetAsInt32", "not a buffer", 0}, {"OffsetGetAsInt32", 0},
}
for _, c in ipairs(outside) do
  raises(c[1] .. " outside its limits", c[1], RB[c[1]], table.unpack(c, 2))
end
eq("the last 4 bytes are inside", b8:OffsetGetAsInt32(4), 0)
eq("a pointer one past the end is allowed", type(b8:OffsetGetAsPointer(8)), "userdata")
