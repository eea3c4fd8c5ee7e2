-- Uninstall script of a new product (left in the install folder as Uninst.dar1).
-- Uninstall.exe runs Uninst.dar0 (the settings), then this script, sets
-- global_install_path to its install folder and calls the four hooks below.

function KetraSE_BeforeInit()
  Lua_Logout(global_product_name_inner .. " uninstall " .. global_version)
end

function KetraSE_OnUninstall()
  Lua_KillAllTaskByName(global_main_app_name)
  Lua_RegDel("HKLM", global_uninst_sub_key)
  Lua_RegDel("HKLM", global_reg_sub_key)
  -- The registry goes in any case; the folder only when it is one: never a
  -- missing folder or a drive root.
  local path = global_install_path
  if type(path) ~= "string" or not string.match(path, "^%a:\\[^\\]") or not Lua_PathFileExists(path) then
    Lua_Logout("uninstalled without the install folder: " .. tostring(path))
    return
  end
  -- Uninstall.exe runs from a copy in a private folder; its first process
  -- waits from this folder, so its file is moved aside when it cannot go.
  -- Lua_GetTempFileName reserves its name with an empty file: that goes
  -- once the file in use took the name beside it.
  Lua_DelFileRecursiveEx(path, function(file)
    local reserved = Lua_GetTempFileName(Lua_ExpandEnv("%TMP%"), "Del")
    if not reserved then return end
    local aside = Lua_PathYetAnotherMakeUniqueName(reserved)
    if Lua_MoveFile(file, aside) then Lua_DeleteFileAfterReboot(aside) end
    Lua_DeleteFileEx(reserved)
  end)
  Lua_Logout("uninstalled from " .. path)
end

-- ReasonID, tbSuggest, tbContact and ClearUserData hold the user's answers.
function KetraSE_FeedBack()
end

function KetraSE_AfterUnintall()
  Lua_Logout("uninstalled")
end
