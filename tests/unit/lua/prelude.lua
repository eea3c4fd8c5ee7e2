-- Helpers every test script can use: eq, raises, kind, block_size, RB.
-- The caller passes the pointer size as the chunk's argument.
failures, checks = {}, 0
ptrsize = ...
local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end
function eq(label, actual, expected)
  checks = checks + 1
  if actual ~= expected then
    failures[#failures + 1] = label .. ": got " .. show(actual) .. ", expected " .. show(expected)
  end
end
-- Expects f(...) to raise an error whose text contains `text`.
function raises(label, text, f, ...)
  checks = checks + 1
  local ok, err = pcall(f, ...)
  if ok then
    failures[#failures + 1] = label .. ": no error"
  elseif not tostring(err):find(text, 1, true) then
    failures[#failures + 1] = label .. ": error " .. show(tostring(err)) .. " does not mention " .. show(text)
  end
end
-- What kind of value-type object v is.
function kind(v)
  local mt = getmetatable(v)
  local reg = debug.getregistry()
  for _, name in ipairs({"AString", "WString", "RawBuffer", "DllManager"}) do
    if mt ~= nil and rawequal(mt, reg[name .. "MetaTable"]) then return name end
  end
  return type(v)
end
RB = debug.getregistry().RawBufferMetaTable
-- Size of any full userdata's block: the accessors accept offsets up to it.
function block_size(v)
  if type(v) ~= "userdata" then return nil end
  local n = 0
  while pcall(RB.OffsetGetAsPointer, v, n + 1) do n = n + 1 end
  return n
end
