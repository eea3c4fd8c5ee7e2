-- Uninstall script of a new product (left in the install folder as Uninst.dar1).
-- Uninstall.exe runs Uninst.dar0 (the settings), then this script, sets
-- global_install_path to its install folder and calls the four hooks below.

function KetraSE_BeforeInit()
  Lua_Logout(global_product_name_inner .. " uninstall " .. global_version)
end

function KetraSE_OnUninstall()
  -- Never a missing folder or a drive root.
  if type(global_install_path) ~= "string" or #global_install_path <= 3 then
    return
  end
  Lua_KillAllTaskByName(global_main_app_name)
  Lua_RegDel("HKLM", global_uninst_sub_key)
  Lua_RegDel("HKLM", global_reg_sub_key)
  -- Uninstall.exe runs from a copy under %TEMP%, so its own file goes too.
  Lua_DelFileRecursive(global_install_path)
end

-- ReasonID, tbSuggest, tbContact and ClearUserData hold the user's answers.
function KetraSE_FeedBack()
end

function KetraSE_AfterUnintall()
  Lua_Logout("uninstalled")
end
