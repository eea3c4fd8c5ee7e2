-- Settings of a new product (the chunk GLOBAL_VAR.LUAC, left in the install
-- folder as Uninst.dar0 for the uninstaller). docs/settings.md lists every
-- setting the host, the packer and the scripts read.
-- Every value below is the example product's: change each one ("must change"
-- marks what two products may never share). The template's install and
-- uninstall scripts read the ones marked "required": the packer refuses
-- settings that leave a required one out.

-- Identity: nothing here may be shared with another product's installer.
global_product_name = "Acme Notes"               -- required
global_product_name_inner = "AcmeNotes"          -- required, must change
global_company_name = "Acme Example Ltd"         -- required
global_legalcopyright = "Copyright (C) Acme Example Ltd"
-- One to four numbers below 65536 ("2.3.4" is packed as 2.3.4.0).
global_version = "1.0.0.1"                       -- required
global_app_id = 7001                             -- must change
-- The single-instance mutex: a GUID of the product's own (make one with uuidgen). Must change.
global_install_mutex_guid = "Global\\{6A1F3C52-2F7B-4E0D-9C1A-5B7E2D8F4A10}"
-- Day logs in %TEMP%: AcmeNotesInstall_YYYY-MM-DD.log, AcmeNotesUninstall_YYYY-MM-DD.log. Must change.
global_log_name = "AcmeNotesInstall"
global_uninstall_log_name = "AcmeNotesUninstall"
-- Registry keys under HKLM, without the root: required, must change.
global_reg_sub_key = "SOFTWARE\\Acme\\AcmeNotes"
global_uninst_sub_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeNotes"

-- Where and what.
global_install_basepath = "Acme\\AcmeNotes"      -- required, must change
global_main_app_name = "AcmeNotes.exe"           -- required
global_need_disk_space = 1048576
global_licence_url = "https://acme.example/license.html"

-- The language of the host's texts (window title, boxes, progress text, the
-- uninstaller): zh-CN, en-US, zh-TW, or "auto" for the user's UI language.
-- The skin's Lang/ tables must hold it (the packer checks).
global_ui_language = "en-US"

-- Switches the host reads.
global_enable_ss_install = true
global_show_completewindow = true
global_startup_check_visable = false
global_startuseexplorer_level = true

-- The version resource of the installer (the packer reads these).
global_installer_description = "Acme Notes Setup"
global_version_language = 1033
-- Report or feedback URLs a product adds (global_install_PostURL, ...) carry
-- the user's data: give them as https:// (the packer warns about http://).
