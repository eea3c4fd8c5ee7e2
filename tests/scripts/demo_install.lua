-- A minimal install script for the demonstration run: every hook leaves a log
-- line and a trace, so the run can be followed from outside.
local function step(name)
  Lua_Logout(name .. ": InstallPath=" .. tostring(InstallPath) .. " silent=" .. tostring(global_ss_install))
end
function KetraSE_BeforeInit()
  global_install_path = global_install_path or ("C:\\Program Files\\" .. tostring(global_install_basepath))
  step("KetraSE_BeforeInit")
end
function KetraSE_BeforeInstall() step("KetraSE_BeforeInstall") end
function KetraSE_OnInstall() step("KetraSE_OnInstall") end
function KetraSE_BeforeComplete() step("KetraSE_BeforeComplete") end
function KetraSE_AfterComplete() step("KetraSE_AfterComplete") end
