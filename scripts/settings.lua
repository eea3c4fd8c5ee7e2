-- Settings of this build: branding, registry keys, statistics endpoints and
-- feature switches. Every key is a plain global; the install and uninstall
-- scripts and the host read them by name. Host names and URLs are ordinary
-- values so that a test build can point them at loopback.
global_install_basepath = "Harwell\\LumoDesktopCalendar"
global_localdatapath = "Harwell\\LumoDesktopCalendar"
global_http_Agent = "HARWELL2020"
global_union_id = 1001
global_union_id_x64 = 1001
global_app_id = 111
global_version = "3.2.4.38"
global_product_name = "露莫桌面日历（原露莫ToDo）"
global_shortcut_name = "露莫桌面日历（原露莫ToDo）"
global_product_name_inner = "LumoDesktopCalendar"
global_company_name = "北京凯特拉信息技术有限公司"
global_legalcopyright = "版权所有 © 2020-2026 北京凯特拉信息技术有限公司"
global_main_app_name = "LumoDesktopCalendar.exe"
global_main_app_name_inner = "LumoDesktopCalendar.exe"
global_main_app_name_inner_64 = "LumoDesktopCalendar64.exe"
global_old_product_name = "LumoDesktopCalendar"
global_licence_url = "https://www.lumocalendar.example/license.html"
global_need_disk_space = 182958560
global_main_wnd_cls = "LumoBaseRecordWnd_Calendar"
global_uninst_sub_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoDesktopCalendarCorvane"
global_reg_sub_key = "SOFTWARE\\LumoDesktopCalendar"
global_startup_check_visable = true
global_disable_cover = false
global_cover_unionId = false
global_show_completewindow = true
global_uninstall_useui = true
global_uninstall_no_start_prompt = true
global_create_log_folder = false
global_udp_un_install_port = 8100
global_udp_install_uninstall_url = "stat.lumocalendar.example"
global_install_PostURL = "https://api.lumocalendar.example/api/InstallStat"
global_Uninstall_PostURL = "https://api.lumocalendar.example/api/UnInstallStat"
global_Uninstall_Suggesstion_url = "https://support.lumocalendar.example/feed?ruleShow=true"
global_AwardLnk_url = "https://www.lumocalendar.example/feedback?ruleShow=true"
global_Uninstall_ReasonURL = "https://api.lumocalendar.example/api/v1/feedback/add"
global_merchant_id = "5a3c9e01b7d24f"
global_merchant_id_overwrite = false
global_kf_QQ = 2850012345
global_kf_QQQ = "https://qun.lumocalendar.example/join?k=LumoKefu"
global_startuseexplorer_level = true
global_analyze_unionid_from_commandline = true
global_disable_analyze_params_from_file_name = true
global_enable_ss_install = true
