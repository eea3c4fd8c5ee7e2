#pragma once
// Types and names of the resources an installer carries (the packer writes
// them; the host and the scripts' operations read them). tools/ketra_names.py
// reads this file for the packer and the tests: keep each name a plain
// constexpr wchar_t array or int.
namespace ketra {

// The application payload, a 7z archive, and its digest beside it.
constexpr wchar_t kPayloadResourceType[] = L"_7Z";
constexpr wchar_t kPayloadResourceName[] = L"APP.7Z";
constexpr wchar_t kPayloadDigestType[] = L"SHA256";

// The precompiled Lua chunks.
constexpr wchar_t kScriptResourceType[] = L"LUA";
constexpr wchar_t kSettingsChunkName[] = L"GLOBAL_VAR.LUAC";
constexpr wchar_t kInstallChunkName[] = L"INSTSCRIPT.LUAC";
constexpr wchar_t kUninstallChunkName[] = L"UNINSTSCRIPT.LUAC";

// The two chunks the install leaves for the uninstaller, and the values of the
// HKLM uninstall entry that hold their SHA-256 (64 lower-case hex digits),
// written by the installer after the install script's OnInstall.
constexpr wchar_t kUninstallSettingsFile[] = L"Uninst.dar0";
constexpr wchar_t kUninstallScriptFile[] = L"Uninst.dar1";
constexpr wchar_t kUninstallSettingsDigestValue[] = L"Uninst.dar0.SHA256";
constexpr wchar_t kUninstallScriptDigestValue[] = L"Uninst.dar1.SHA256";
// Beside them, the language the install spoke (a tag of base/ui_language.h),
// which Uninstall.exe speaks too.
constexpr wchar_t kUninstallUiLanguageValue[] = L"UILanguage";

// The window skin, a ZIP archive.
constexpr wchar_t kSkinResourceType[] = L"ZIP";
constexpr int kSkinResourceId = 249;

// The statistics module's build settings.
constexpr wchar_t kStatSettingsType[] = L"KETRASTAT";
constexpr wchar_t kStatSettingsName[] = L"SETTINGS";

// The statistics library and the DLLs beside it that it imports, one resource
// each, named by the file name in capitals.
constexpr wchar_t kStatLibraryType[] = L"STATLIB";
constexpr wchar_t kStatLibraryFileName[] = L"tallystat.dll";

}  // namespace ketra
