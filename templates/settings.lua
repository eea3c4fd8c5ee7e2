-- Settings of a new product (the chunk GLOBAL_VAR.LUAC, left in the install
-- folder as Uninst.dar0 for the uninstaller). docs/settings.md lists every
-- setting the host, the packer and the scripts read. Replace every value.

-- Identity: nothing here may be shared with another product's installer.
global_product_name = "Acme Notes"
global_product_name_inner = "AcmeNotes"
global_company_name = "Acme Example Ltd"
global_legalcopyright = "Copyright (C) Acme Example Ltd"
global_version = "1.0.0.1"
global_app_id = 7001
-- The single-instance mutex: a GUID of the product's own (make one with uuidgen).
global_install_mutex_guid = "Global\\{6A1F3C52-2F7B-4E0D-9C1A-5B7E2D8F4A10}"
-- Day logs in %TEMP%: AcmeNotesInstall_YYYY-MM-DD.log, AcmeNotesUninstall_YYYY-MM-DD.log.
global_log_name = "AcmeNotesInstall"
global_uninstall_log_name = "AcmeNotesUninstall"
global_reg_sub_key = "SOFTWARE\\Acme\\AcmeNotes"
global_uninst_sub_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeNotes"

-- Where and what.
global_install_basepath = "Acme\\AcmeNotes"
global_main_app_name = "AcmeNotes.exe"
global_need_disk_space = 1048576
global_licence_url = "https://acme.example/license.html"

-- Switches the host reads.
global_enable_ss_install = true
global_show_completewindow = true
global_startup_check_visable = false
global_startuseexplorer_level = true

-- The version resource of the installer (the packer reads these).
global_installer_description = "Acme Notes Setup"
global_version_language = 1033
