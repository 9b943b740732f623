// The update service bound to the page: checks the update server for a newer
// version, downloads and verifies it, swaps it in and restarts.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/window_context.h"
#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/replace.h"

namespace tidyhawk::updater {

struct UpdateInfo {
  bool Available = false;
  std::string CurrentVersion;
  std::string LatestVersion;
};

// {"available", "currentVersion", "latestVersion"}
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
  // manifest time limit. Development builds answer false at once.
  Result<bool> CheckForUpdates();
  // From the manifest of the last successful check; never goes to the network.
  UpdateInfo GetUpdateInfo() const;
  // Downloads, verifies and installs the version of the last check.
  Status ApplyUpdate();
  // Starts the executable again and asks the window to quit.
  Status RestartApp();
  // Opens the installer's address in the browser.
  void OpenDownloadPage();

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
};

}  // namespace tidyhawk::updater
