#pragma once
// The installer's own link to the statistics library: reports the user's option
// choices as actions from one background thread. Every failure is silent.
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/private_folder.h"
#include "base/scoped_handle.h"
#include "base/resource_names.h"
#include "stats/single.h"
#include "stats/tallystat_api.h"
#include "stats/thread_pool.h"

namespace ketra {

// Action ids the install window reports.
enum StatAction : int32_t {
  kStatActionDesktopShortcutOn = 25103,
  kStatActionDesktopShortcutOff = 25104,
  kStatActionAutoStartOn = 25105,
  kStatActionAutoStartOff = 25106,
};

// One pointer per export of tallystat.dll, in binding order; empty when missing.
struct TallyStatBinding {
  tallystat::InitFn stat_init = nullptr;
  tallystat::ProxyFn stat_proxy = nullptr;
  tallystat::AddrFn stat_dispatch_addr = nullptr;
  tallystat::AddrFn stat_online_addr = nullptr;
  tallystat::AddrFn stat_action_addr = nullptr;
  tallystat::AddrFn stat_install_addr = nullptr;
  tallystat::AddrFn stat_loginout_addr = nullptr;
  tallystat::IntFn stat_unionid = nullptr;
  tallystat::IntFn stat_appid = nullptr;
  tallystat::IntFn stat_level = nullptr;
  tallystat::VersionFn stat_version = nullptr;
  tallystat::VersionExFn stat_version_ex = nullptr;
  tallystat::VoidFn stat_online = nullptr;
  tallystat::VoidFn stat_offline = nullptr;
  tallystat::ActionFn stat_action = nullptr;
  tallystat::MultiActionFn stat_mutilaction = nullptr;
  tallystat::InstallFn stat_install = nullptr;
  tallystat::CloseFn stat_close = nullptr;
  tallystat::AppInstallFn stat_app_install = nullptr;
  tallystat::HttpPostFn stat_http_post = nullptr;
  UniqueModule module;
};

class LumoStatModule : public ThreadPoolImpl, public CSingleT<LumoStatModule> {
 public:
  static constexpr int kAppId = 111;
  static constexpr int kDispatchPort = 8700;
  static constexpr uint32_t kMinUnionId = 100;

  LumoStatModule() = default;
  ~LumoStatModule() override;

  // Resource type of the statistics library the packer embeds (name
  // TALLYSTAT.DLL) and of the DLLs beside it that it imports.
  static constexpr const wchar_t* kLibraryResourceType = kStatLibraryType;

  // Starts the worker, writes the embedded tallystat.dll (with its sister DLLs)
  // into a private folder, loads it from there and hands it the identity and
  // the dispatch server. Returns stat_init's answer, false when the library or
  // the export is missing.
  bool Init(const std::wstring& registry_key, const std::wstring& dispatch_host, const std::wstring& data_subfolder);
  // Queues one action for the worker; always true.
  bool AddAction(int32_t action_id);
  // Joins the worker (queued actions are dropped), closes and unloads the
  // library and removes its private folder.
  void Uninit();
  // Where Init reads the embedded library from: the installer's own
  // executable unless set (tests hand in a module of their own).
  void SetLibraryResourceModule(HMODULE module) { resource_module_ = module; }

 private:
  HMODULE LoadEmbeddedLibrary();
  uint32_t ReadUnionId() const;
  void SendAction(int32_t action_id);

  TallyStatBinding binding_;
  int app_id_ = 0;
  std::wstring registry_key_;
  std::wstring dispatch_host_;
  std::wstring data_path_;  // never set by this installer
  HMODULE resource_module_ = nullptr;
  PrivateFolder library_folder_;
};

}  // namespace ketra
