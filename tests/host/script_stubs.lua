-- Stand-ins for the host's operations, value types and DLL table, for running
-- the install and uninstall scripts in a plain Lua 5.2 on the build machine.
-- Every call is recorded in CALLS as {name, arg1, arg2, ...}; the test sets
-- the answers through the tables below before running a scenario.
CALLS = {}
REG = {}            -- "HKCU\\key\\value" -> stored value
ENV = {TMP = "C:\\Temp", TEMP = "C:\\Temp", ProgramFiles = "C:\\Program Files",
       ["ProgramFiles(x86)"] = "C:\\Program Files (x86)", APPDATA = "C:\\Users\\u\\AppData\\Roaming",
       LOCALAPPDATA = "C:\\Users\\u\\AppData\\Local", SystemRoot = "C:\\Windows",
       ProgramData = "C:\\ProgramData", USERPROFILE = "C:\\Users\\u"}
EXISTS = {}         -- expanded path -> true
ANSWERS = {}        -- operation or export name -> value returned (or function(...) giving it)
MISSING_DLLS = {}   -- GLibTab keys that do not load
OS_VERSION = 10
WOW64 = false
MODULE_PATH = "C:\\test\\setup.exe"
ARGV = nil
MSGBOX_ANSWER = 1

local function record(name, ...)
  local entry = {name, n = select("#", ...) + 1}
  for i = 1, select("#", ...) do entry[i + 1] = select(i, ...) end
  CALLS[#CALLS + 1] = entry
end

local function answer(name, default, ...)
  local a = ANSWERS[name]
  if type(a) == "function" then return a(...) end
  if a == nil then return default end
  return a
end

-- Operations not defined below record their call and return true.
setmetatable(_G, {__index = function(_, key)
  if type(key) == "string" and key:match("^Lua_") then
    return function(...)
      record(key, ...)
      return answer(key, true, ...)
    end
  end
end})

function Lua_Logout(text) record("Lua_Logout", text) end
function Lua_GetOSVersion() return OS_VERSION end
function Lua_IsWow64() return WOW64 end
function Lua_GetModuleFileName() return MODULE_PATH end
function Lua_GetCommandLineArgv() return ARGV end
function Lua_ExpandEnv(text)
  return (string.gsub(text, "%%([^%%]+)%%", function(name) return ENV[name] end))
end
function Lua_PathFileExists(path) return EXISTS[path] == true end
function Lua_MsgBox(...) record("Lua_MsgBox", ...) return MSGBOX_ANSWER end
function Lua_RegQuery(root, key, value)
  return REG[root .. "\\" .. key .. "\\" .. tostring(value)]
end
function Lua_RegAdd(root, key, value, datatype, data, overwrite)
  record("Lua_RegAdd", root, key, value, datatype, data, overwrite)
  local path = root .. "\\" .. key .. "\\" .. value
  if overwrite or REG[path] == nil then REG[path] = data end
  return true
end
function Lua_GetProcessId(name)
  record("Lua_GetProcessId", name)
  return answer("Lua_GetProcessId", -1, name)
end

-- The scripts' exits end the scenario; the test reads EXIT_CODE.
os.exit = function(code) error({exit_code = code or 0}, 0) end

local function text_object(text)
  return setmetatable({text = text}, {__tostring = function(o) return o.text end})
end
WString = {New = function(_, text) return text_object(text or "") end}
AString = WString
RawBuffer = {New = function(size)
  return {size = size, OffsetGetAsUInt32 = function() return 0 end}
end}

local function module(key)
  local m = {key = key}
  function m:Get(name, return_type)
    if MISSING_DLLS[key .. "!" .. name] then return nil, 127 end
    return function(...)
      local args = {...}
      for i, a in ipairs(args) do
        if type(a) == "table" and a.text then args[i] = a.text end
      end
      record(name, table.unpack(args, 1, select("#", ...)))
      return answer(name, nil, ...), 0
    end, 0
  end
  function m:UnLoad() record("UnLoad", key) end
  return m
end
GLibTab = setmetatable({}, {__index = function(t, key)
  if MISSING_DLLS[key] then return nil end
  local m = module(key)
  rawset(t, key, m)
  return m
end})

-- Runs one hook; returns the exit code when the script ended the process.
function run_hook(name)
  local ok, err = pcall(_G[name])
  if ok then return nil end
  if type(err) == "table" and err.exit_code then return err.exit_code end
  error(err, 0)
end

-- The recorded calls of one name, in order.
function calls_of(name)
  local out = {}
  for _, c in ipairs(CALLS) do
    if c[1] == name then out[#out + 1] = c end
  end
  return out
end

-- JSON text of a value, for the test to read back (arrays keep holes as null).
function dump(v)
  local t = type(v)
  if t == "nil" then return "null" end
  if t == "boolean" then return tostring(v) end
  if t == "number" then return string.format("%.17g", v) end
  if t == "string" then
    return '"' .. v:gsub('[%c"\\]', function(c) return string.format("\\u%04x", c:byte()) end) .. '"'
  end
  if t == "table" and v.text then return dump(v.text) end
  if t == "table" then
    local n = v.n or #v
    if n > 0 or next(v) == nil then
      local parts = {}
      for i = 1, n do parts[i] = dump(v[i]) end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local parts = {}
    for k, x in pairs(v) do parts[#parts + 1] = dump(tostring(k)) .. ":" .. dump(x) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return dump("<" .. t .. ">")
end
