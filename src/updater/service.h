// The update service bound to the page: checks the update server for a newer
// version, downloads and verifies it, swaps it in and restarts.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/window_context.h"
#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/replace.h"
#include "updater/signature.h"

namespace tidyhawk::updater {

struct UpdateInfo {
  bool Available = false;
  std::string CurrentVersion;
  std::string LatestVersion;
  // The system's package manager installed this copy: it never replaces its
  // own files, and a newer version is only announced.
  bool PackageManaged = false;
  // Whether ApplyUpdate can install the newer version: one is available, the
  // copy is not package-managed and the manifest publishes this program's own
  // file for this system.
  bool Installable = false;
  // Where a newer version can be downloaded by hand on this system (the
  // address OpenDownloadPage opens).
  std::string DownloadUrl;
};

// {"available", "currentVersion", "latestVersion", "packageManaged",
//  "installable", "downloadUrl"}
void to_json(Json& j, const UpdateInfo& info);

struct UpdaterOptions {
  // HTTPS base address of the update server; anything else is refused.
  std::string BaseUrl = TIDYHAWK_UPDATE_URL;
  // PEM file of trusted authorities; empty for the system's.
  std::string CaFile;
  // Limits for the whole exchange, body included.
  std::chrono::milliseconds ManifestTimeLimit{std::chrono::seconds(10)};
  std::chrono::milliseconds DownloadTimeLimit{std::chrono::minutes(10)};
  // The executable to replace and restart; empty for the running one.
  std::string ExecutablePath;
  // Folder of the download's temporary file; empty for the system's.
  std::string TempDir;
  // File operations of the replacement; defaults to the system's.
  updater::ReplaceOps ReplaceOps = DefaultReplaceOps();
  // Which executable this is: each is replaced only by its own manifest entry.
  Program Which = Program::kDesktop;
  // Installed by the system's package manager (the TIDYHAWK_PACKAGE_MANAGED
  // build setting): updates are announced with their download address but
  // never installed by the program itself.
  bool PackageManaged = TIDYHAWK_PACKAGE_MANAGED;
  // The Ed25519 public keys (raw, 32 bytes each) whose signature on the
  // manifest is trusted, directly or through the signature's key chain.
  std::vector<std::string> TrustedKeys = BuiltInUpdateKeys();
  // The arguments the program was started with (after its own name), given
  // again when it restarts.
  std::vector<std::string> RestartArgs;
  // Why the program must not update itself (the machine policy's
  // "self_update": false), asked at each check and install; nullopt or
  // unset when it may.
  std::function<std::optional<std::string>()> TurnedOff;
};

// One instance, bound to the page. Every method may be called from any thread
// once Startup has run; ApplyUpdate calls must not overlap each other (they
// share the side files).
class Service {
 public:
  Service();
  explicit Service(UpdaterOptions options);

  // Stores the window context (not owned; it outlives the service).
  void Startup(WindowContext* ctx);

  std::string GetCurrentVersion() const;
  // Whether the server publishes a newer version. Blocks for up to the
  // manifest time limit. Development builds, and a program whose updates are
  // turned off (UpdaterOptions::TurnedOff), answer false at once. When the
  // server gives no usable answer (it cannot be resolved or reached, TLS
  // fails, the time limit passes, the manifest's request gets an HTTP error or
  // its body is cut off) the error is of kind ErrorKind::kUnreachable: the
  // program is offline rather than an update failed. A manifest that is not
  // signed by a trusted key (version.json.sig), or has no expiry time or an
  // expired one, is refused: the check fails with the reason, and
  // ApplyUpdate gives the same reason until a later check is accepted.
  Result<bool> CheckForUpdates();
  // From the manifest of the last successful check; never goes to the network.
  UpdateInfo GetUpdateInfo() const;
  // Downloads, verifies and installs the version of the last check: the
  // manifest's file for this program on this system. Refused in a
  // package-managed copy, when the manifest has no file for this program and
  // (kPermission, with the reason) when updates are turned off.
  Status ApplyUpdate();
  // Starts the executable again, with the arguments it was given, and asks
  // the window to quit.
  Status RestartApp();
  // Opens this system's download address (DownloadUrl) in the browser.
  void OpenDownloadPage();
  // Where a newer version is downloaded by hand on this system: the
  // manifest's "download" for it when given (an https address or a file of
  // the update folder); else on Windows the installer; elsewhere the
  // platform's file in the update folder, or the folder itself.
  std::string DownloadUrl() const;

  // The update folder's address: base + "/desktop/tidyhawk/".
  const std::string& UpdateFolder() const { return folder_; }

 private:
  struct Download {
    std::string Filename;
    std::string Checksum;
  };
  struct TempDownload {
    std::string Path;
  };

  bool isDevBuild() const;
  std::shared_ptr<const VersionManifest> storedManifest() const;
  Result<Download> platformDownload() const;
  std::string downloadUrl(const VersionManifest* m) const;
  struct Fetched {
    int Code = 0;
    std::string StatusText;
    std::string Body;  // only for 200
  };
  Result<Fetched> fetchSmall(WindowContext* ctx, const std::string& name, std::string_view what);
  Status acceptManifest(std::string_view body, std::string_view signature, VersionManifest& out) const;
  Result<TempDownload> download(const std::string& filename, const std::string& checksum);
  Status install(const std::string& temp_path);
  Status relaunch();

  const UpdaterOptions options_;
  const std::string folder_;
  const std::unique_ptr<HttpClient> http_;
  // The executable's path, read at construction: on Linux the running
  // process's own link follows its file to the ".old" name after a swap.
  const Result<std::string> executable_;
  std::atomic<WindowContext*> ctx_{nullptr};

  mutable std::mutex mu_;
  std::shared_ptr<const VersionManifest> manifest_;  // GUARDED_BY(mu_)
  // Why the last check's manifest was refused; empty after an accepted one.
  std::optional<Error> refusal_;  // GUARDED_BY(mu_)
};

}  // namespace tidyhawk::updater
