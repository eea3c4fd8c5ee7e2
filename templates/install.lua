-- Install script of a new product: the five hooks the host calls, in order.
-- Every global_ name read here must be assigned by the settings (the packer
-- refuses them otherwise): global_uninst_sub_key above all, the key of the
-- uninstall entry.
-- Silent: setup.exe /InstallSlience true (the host) or /s (this script).

local EXIT_EXTRACTION_FAILED = 11

local function program_files()
  if Lua_IsWow64() then
    return Lua_ExpandEnv("%ProgramFiles(x86)%")
  end
  return Lua_ExpandEnv("%ProgramFiles%")
end

-- Runs first, before the window exists. The host copies global_install_path
-- into InstallPath for a silent run, so the folder is chosen here.
function KetraSE_BeforeInit()
  Lua_Logout(global_product_name_inner .. " setup " .. global_version)
  global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
    or program_files() .. "\\" .. global_install_basepath
  for _, arg in ipairs(Lua_GetCommandLineArgv() or {}) do
    if arg == "/s" or arg == "-s" then
      global_ss_install = true
    end
  end
end

-- InstallPath is valid from here on (the window's folder, or global_install_path).
function KetraSE_BeforeInstall()
  global_install_path = InstallPath
  Lua_CreateDirectory(global_install_path)
end

function KetraSE_OnInstall()
  -- Uninst.files lists what this install placed: an install over it removes
  -- the listed files this payload no longer has (an upgrade or a downgrade),
  -- all or nothing with the rest, and never a file it did not place.
  if not Lua_UnCompress7z("App.7z", global_install_path, false, nil, nil, global_install_path .. "\\Uninst.files") then
    -- The failing item and the system's error, as the extraction hands them over.
    Lua_Logout("extraction failed: " .. tostring(UnCompressError))
    os.exit(EXIT_EXTRACTION_FAILED)
  end
  -- What Uninstall.exe (shipped in the payload) runs: the settings and the
  -- uninstall script, as this installer carries them.
  Lua_ExtractResource("LUA", "GLOBAL_VAR.LUAC", global_install_path .. "\\Uninst.dar0")
  Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", global_install_path .. "\\Uninst.dar1")

  local key = global_uninst_sub_key
  -- Without its key the entry is not written at all (never into HKLM itself).
  if not Lua_RegAdd("HKLM", key, "DisplayName", "REG_SZ", global_product_name, true) then
    Lua_Logout("no uninstall entry written: global_uninst_sub_key is not set")
  end
  Lua_RegAdd("HKLM", key, "DisplayVersion", "REG_SZ", global_version, true)
  Lua_RegAdd("HKLM", key, "Publisher", "REG_SZ", global_company_name, true)
  Lua_RegAdd("HKLM", key, "InstallLocation", "REG_SZ", global_install_path, true)
  Lua_RegAdd("HKLM", key, "UninstallString", "REG_SZ", '"' .. global_install_path .. '\\Uninstall.exe"', true)
  Lua_RegAdd("HKLM", global_reg_sub_key, "AppPath", "REG_SZ", global_install_path, true)
  Lua_Logout("installed in " .. global_install_path)
end

function KetraSE_BeforeComplete()
end

function KetraSE_AfterComplete()
  Lua_Logout("done")
end
