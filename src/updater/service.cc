/*
 * Checks an update server for a newer version, downloads it and puts it in place of the running
 * program. CheckForUpdates() fetches the manifest and its signature and stores the manifest only
 * once it is accepted; ApplyUpdate() works from that stored manifest, so a check has to come
 * first. The stored manifest and the reason for a refusal share one mutex and are changed
 * together, while the window context is an atomic pointer set by Startup(). Downloads go to a
 * temporary file whose checksum must match before the executable is touched. RestartApp() is a
 * separate step after an update.
 */
#include "updater/service.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/build.h"
#include "platform/paths.h"
#include "platform/relaunch.h"
#include "updater/sha256.h"
#include "platform/tempfile.h"
#include "updater/version.h"

namespace tidyhawk::updater {

namespace {

// 1048576 bytes. The bound also holds for the signature, which is fetched through the same
// receiver.
constexpr size_t kMaxManifestBytes = 1 << 20;

std::string updateFolder(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The result ends in "/", so callers append a file name directly. Trailing slashes of the base
  // are dropped first: both "base" and "base//" give "base/desktop/tidyhawk/".
  return base + "/desktop/tidyhawk/";
}

// The part of a file name from its last "." after its last "/" or "\".
std::string extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  // A dot in a folder name does not count: in "a.b/tool" the dot is at 1 and the separator at 3,
  // so the result is empty. "tidyhawk.exe" gives ".exe".
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return std::string(name.substr(dot));
}

bool equalFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal() is given no end for `b`. The casts are
  // needed since std::tolower() is undefined for negative values. For checksums this means that
  // upper-case hex digits match too.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Keeps the manifest's body, up to a bound: a manifest is small, and the
// first JSON value is all that is read of it.
class ManifestReceiver final : public ResponseReceiver {
 public:
  Status OnResponse(int code, const std::string& status_text) override {
    code_ = code;
    status_text_ = status_text;
    // Other status codes are accepted here as well, so that fetchSmall() can hand them to its
    // caller.
    return Ok();
  }
  Result<bool> OnBody(std::string_view chunk) override {
    if (code_ != 200) return false;
    // Cannot wrap around, as no more than `room` is ever appended. With 1048000 bytes held, a
    // chunk of 4096 adds 576, the bound is reached and the result is false.
    size_t room = kMaxManifestBytes - body_.size();
    body_.append(chunk.substr(0, room));
    return body_.size() < kMaxManifestBytes;
  }

  int code_ = 0;
  std::string status_text_;
  std::string body_;
};

// Streams a 200 body into a new temporary file and a SHA-256 digest at once.
class DownloadReceiver final : public ResponseReceiver {
 public:
  DownloadReceiver(std::string dir, std::string suffix) : dir_(std::move(dir)), suffix_(std::move(suffix)) {}

  Status OnResponse(int code, const std::string& status_text) override {
    code_ = code;
    status_text_ = status_text;
    // For any other status file_ and digest_ stay null, which is why OnBody() and download() look
    // at code_ before using them.
    if (code != 200) return Ok();
    // Made before the file, so a failure here leaves nothing on disk to clean up.
    Result<std::unique_ptr<Sha256>> digest = Sha256::New();
    if (!digest) return Fail(digest.error());
    digest_ = std::move(*digest);
    Result<std::unique_ptr<platform::TempFile>> file = platform::CreateTempFile(dir_, "tidyhawk-update-", suffix_);
    if (!file) {
      // Lets download() tell this failure from other receiver errors and pass it on without
      // calling it an interrupted download.
      create_failed_ = true;
      return Fail(file.error());
    }
    file_ = std::move(*file);
    return Ok();
  }

  Result<bool> OnBody(std::string_view chunk) override {
    if (code_ != 200) return false;
    // Written first: a chunk that could not be stored ends the download before it reaches the
    // digest.
    if (Status st = file_->Write(chunk); !st) return Fail(st.error());
    digest_->Update(chunk);
    return true;
  }

  int code_ = 0;
  std::string status_text_;
  bool create_failed_ = false;
  // Set only for a 200 response. Removing the file is left to download() and, after a success, to
  // ApplyUpdate().
  std::unique_ptr<platform::TempFile> file_;
  std::unique_ptr<Sha256> digest_;

 private:
  const std::string dir_;
  const std::string suffix_;
};

// A name the update folder's address can take as it is.
bool plainFileName(std::string_view name) {
  // The first character must be a letter or digit, which rules out "..", hidden names and a
  // leading "-". As "/" and "%" are not allowed further on, the name cannot lead out of the
  // folder.
  if (name.empty() || !std::isalnum(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

bool httpsAddress(std::string_view url) {
  return url.size() > 8 && equalFold(url.substr(0, 8), "https://") &&
         std::none_of(url.begin(), url.end(), [](char c) {
           return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' ||
                  c == '\\';
         });
}

}  // namespace

void to_json(Json& j, const UpdateInfo& info) {
  j = Json{{"available", info.Available},
           {"currentVersion", info.CurrentVersion},
           {"latestVersion", info.LatestVersion},
           {"packageManaged", info.PackageManaged},
           {"installable", info.Installable},
           {"downloadUrl", info.DownloadUrl}};
}

Service::Service() : Service(UpdaterOptions{}) {}

// The initializers read options_ and not the parameter, which has been moved from by then, so
// options_ has to be declared before the members that use it. A failed lookup of the executable's
// path does not stop construction; the error is kept in executable_ and reported by install() and
// relaunch().
Service::Service(UpdaterOptions options)
    : options_(std::move(options)),
      folder_(updateFolder(options_.BaseUrl)),
      http_(NewHttpClient(HttpClientOptions{.CaFile = options_.CaFile})),
      executable_(options_.ExecutablePath.empty() ? platform::RunningExecutablePath()
                                                   : Result<std::string>(options_.ExecutablePath)) {}

// The release store pairs with the acquire loads elsewhere, so a thread that sees the pointer also
// sees what was written to the context before. Only the pointer is kept, so the context must
// outlive the calls that use it.
void Service::Startup(WindowContext* ctx) { ctx_.store(ctx, std::memory_order_release); }

std::string Service::GetCurrentVersion() const { return Version(); }

bool Service::isDevBuild() const {
  WindowContext* ctx = ctx_.load(std::memory_order_acquire);
  // Without a context the answer is false, so callers that need one check for it themselves.
  return ctx && ctx->BuildType() == kDevBuildType;
}

std::shared_ptr<const VersionManifest> Service::storedManifest() const {
  // The lock covers just the copy of the pointer. The manifest behind it is const and a new check
  // replaces the pointer, so the caller can go on reading without the lock.
  std::lock_guard lock(mu_);
  return manifest_;
}

// Any complete answer comes back as a Fetched with its status code, so a 404 is a result here and
// not an error. `what` only names the file in error messages.
Result<Service::Fetched> Service::fetchSmall(WindowContext* ctx, const std::string& name, std::string_view what) {
  ManifestReceiver receiver;
  auto sent = http_->Get(
      HttpRequest{.Url = folder_ + name, .Ctx = ctx->NewContext(), .TimeLimit = options_.ManifestTimeLimit}, receiver);
  // Every way of getting no usable answer is "unreachable": the page then
  // opens as it does offline, with no update failure to report.
  if (!sent) {
    const HttpFailure& f = sent.error();
    // These two stages are not about reaching the server, so their errors keep their own kind.
    if (f.Stage == HttpStage::kRequest || f.Stage == HttpStage::kReceiver) return Fail(f.Err);
    if (f.Stage == HttpStage::kNoResponse)
      return FailWrap("could not reach the update server", f.Err, ErrorKind::kUnreachable);
  }
  // Tested before a broken transfer is: when the status is not 200, the body does not matter. A
  // 404 for the signature is thus still seen as a 404 if its body broke off.
  if (receiver.code_ != 200) return Fetched{receiver.code_, receiver.status_text_, {}};
  if (!sent) return FailWrap(fmt::format("could not read {}", what), sent.error().Err, ErrorKind::kUnreachable);
  return Fetched{200, receiver.status_text_, std::move(receiver.body_)};
}

// Writes `out` only when every check has passed.
Status Service::acceptManifest(std::string_view body, std::string_view signature, VersionManifest& out) const {
  // The signature covers the exact bytes: nothing of the body is read before
  // it is checked.
  if (Status st = VerifyManifestSignature(body, signature, options_.TrustedKeys); !st) return st;
  Result<VersionManifest> manifest = ParseManifest(body);
  if (!manifest) return FailWrap("could not read the update manifest", manifest.error());
  // A signed manifest stays valid only until its expiry time, so that an
  // old one cannot be served again to hold a newer version back for ever.
  if (manifest->Expires.empty()) return Fail("the update manifest has no expiry time (\"expires\")");
  std::optional<int64_t> expires = ParseUtcTime(manifest->Expires);
  if (!expires)
    return Fail(fmt::format("the update manifest's expiry time is not a time of the form 2026-01-31T00:00:00Z: {}",
                            manifest->Expires));
  // Uses the machine's own clock, so a clock set wrong can make a current manifest look expired.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The expiry second itself is already too late: with an expiry of 1000, a clock at 999 passes
  // and one at 1000 does not.
  if (*expires <= now)
    return Fail(fmt::format("the update manifest expired at {}; the update server publishes no current one",
                            manifest->Expires));
  out = std::move(*manifest);
  return Ok();
}

Result<bool> Service::CheckForUpdates() {
  // Reported as "no update" and not as an error, before any request is made.
  if (isDevBuild()) return false;
  // Turned off: no contact with the update server at all.
  if (options_.TurnedOff && options_.TurnedOff()) return false;
  WindowContext* ctx = ctx_.load(std::memory_order_acquire);
  if (!ctx) return Fail("the update service has no window context yet");

  Result<Fetched> manifest = fetchSmall(ctx, "version.json", "the update manifest");
  if (!manifest) return Fail(manifest.error());
  if (manifest->Code != 200)
    return Fail(fmt::format("the update server returned {}", manifest->StatusText), ErrorKind::kUnreachable);
  Result<Fetched> signature = fetchSmall(ctx, "version.json.sig", "the update manifest's signature");
  if (!signature) return Fail(signature.error());

  VersionManifest accepted;
  // A 404 says that there is no signature, which refuses the manifest. Other statuses only say
  // that the server gave no usable answer, so they get the unreachable kind and the branch below
  // leaves the stored state alone.
  Status st = signature->Code == 404
                  ? Fail("the update manifest is not signed: the update server publishes no version.json.sig")
                  : signature->Code != 200
                        ? Fail(fmt::format("the update server returned {}", signature->StatusText),
                               ErrorKind::kUnreachable)
                        : acceptManifest(manifest->Body, signature->Body, accepted);
  if (!st) {
    // When the server is merely unreachable, a manifest accepted earlier remains usable.
    if (st.error().kind() != ErrorKind::kUnreachable) {
      // Refused: nothing of this manifest is kept, and installing says why.
      std::lock_guard lock(mu_);
      // Both fields change under one lock, so platformDownload() cannot see a manifest together
      // with a refusal.
      manifest_ = nullptr;
      refusal_ = st.error();
    }
    return Fail(st.error());
  }
  auto stored = std::make_shared<const VersionManifest>(std::move(accepted));
  {
    std::lock_guard lock(mu_);
    manifest_ = stored;
    refusal_.reset();
  }
  // Compares the local copy, as another check could have replaced manifest_ once the lock was
  // released.
  return CompareVersions(stored->Version, Version()) > 0;
}

UpdateInfo Service::GetUpdateInfo() const {
  std::shared_ptr<const VersionManifest> m = storedManifest();
  UpdateInfo info;
  info.CurrentVersion = Version();
  info.PackageManaged = options_.PackageManaged;
  // Filled in even without a manifest, so there is an address to offer before the first check.
  info.DownloadUrl = downloadUrl(m.get());
  if (m) {
    info.LatestVersion = m->Version;
    info.Available = CompareVersions(m->Version, Version()) > 0;
    // platformDownload() takes the mutex itself, so it must not be held here. Only whether it
    // finds a file counts; its error text is dropped.
    info.Installable = info.Available && !info.PackageManaged && !isDevBuild() && platformDownload().has_value();
  }
  return info;
}

// Decides what ApplyUpdate() may install. Only a version above the running one gets past the
// comparison, and each other outcome has its own message.
Result<Service::Download> Service::platformDownload() const {
  std::shared_ptr<const VersionManifest> m;
  {
    std::lock_guard lock(mu_);
    // Comes before the null check, since a refusal also clears the manifest and would otherwise be
    // reported as no check at all.
    if (refusal_) return Fail(*refusal_);
    m = manifest_;
  }
  if (!m) return Fail("no update has been checked for yet");
  const int order = CompareVersions(m->Version, Version());
  if (order < 0)
    return Fail(fmt::format("the update server offers version {}, older than this one ({}); an update never goes back",
                            m->Version, Version()));
  if (order == 0) return Fail("no newer version is available");
  const std::string os = platform::OSKey();
  const PlatformInfo* entry = m->ForOS(os);
  // A platform missing from the manifest becomes an empty entry and so shares the error path of an
  // entry without this program.
  FileInfo file = entry ? entry->For(options_.Which) : FileInfo{};
  if (file.empty()) {
    if (options_.Which == Program::kDesktop) return Fail(fmt::format("the manifest has no download for {}", os));
    // Never another program's file in this one's place.
    return Fail(fmt::format("the update server publishes no {} for {}, so this program is not updated; "
                            "download the new version by hand",
                            ProgramName(options_.Which), os));
  }
  return Download{file.Filename, file.Checksum};
}

std::string Service::downloadUrl(const VersionManifest* m) const {
  const std::string os = platform::OSKey();
  const PlatformInfo* entry = m ? m->ForOS(os) : nullptr;
  // A full https address is used whole and a plain name is put after the folder. "../x.deb" is
  // neither, so it falls through to the defaults.
  if (entry && !entry->Download.empty()) {
    if (httpsAddress(entry->Download)) return entry->Download;
    if (plainFileName(entry->Download)) return folder_ + entry->Download;
    // Anything else is ignored: the default below still works.
  }
  if (os == "windows") return folder_ + "Tidyhawk-Setup.exe";
  // Elsewhere there is no installer: the platform's own file, or the folder.
  if (entry && plainFileName(entry->Filename)) return folder_ + entry->Filename;
  return folder_;
}

// The temporary shared pointer lives until the call has returned, which keeps the manifest behind
// the raw pointer alive.
std::string Service::DownloadUrl() const { return downloadUrl(storedManifest().get()); }

// Returns the path of a closed file whose checksum matched. On the failure paths the temporary
// file is removed here.
Result<Service::TempDownload> Service::download(const std::string& filename, const std::string& checksum) {
  WindowContext* ctx = ctx_.load(std::memory_order_acquire);
  if (!ctx) return Fail("the update service has no window context yet");

  // The file keeps the extension of the published name, so "tidyhawk.exe" is downloaded to a name
  // ending in ".exe".
  DownloadReceiver receiver(options_.TempDir.empty() ? platform::DefaultTempDir() : options_.TempDir,
                            extensionOf(filename));
  auto sent = http_->Get(
      HttpRequest{.Url = folder_ + filename, .Ctx = ctx->NewContext(), .TimeLimit = options_.DownloadTimeLimit},
      receiver);

  // Whatever went wrong below, the temporary file goes.
  auto discard = [&receiver] {
    // Null when the status was not 200, or when the digest or the file could not be created.
    if (!receiver.file_) return;
    (void)receiver.file_->Close();
    (void)platform::RemoveFile(receiver.file_->path());
  };
  if (!sent) {
    const HttpFailure& f = sent.error();
    if (f.Stage == HttpStage::kRequest) return Fail(f.Err);
    if (f.Stage == HttpStage::kNoResponse) return FailWrap("could not download the update", f.Err);
    // The receiver refused the response: the temporary file could not be made.
    if (f.Stage == HttpStage::kReceiver && receiver.create_failed_) return Fail(f.Err);
    // A transfer that broke off after another status falls through to the check below, which
    // reports the status as the more useful cause.
    if (receiver.code_ == 200 || f.Stage == HttpStage::kReceiver) {
      discard();
      return FailWrap("the download was interrupted", f.Err);
    }
  }
  if (receiver.code_ != 200) {
    discard();
    return Fail(fmt::format("the download returned {}", receiver.status_text_));
  }

  const std::string path = receiver.file_->path();
  // Closed before it is compared and installed, since a late write error may only show up now and
  // InstallExecutable() opens the file again by name.
  if (Status st = receiver.file_->Close(); !st) {
    (void)platform::RemoveFile(path);
    return Fail(st.error());
  }
  // Compared as published: an empty checksum never matches.
  if (!equalFold(receiver.digest_->HexDigest(), checksum)) {
    (void)platform::RemoveFile(path);
    return Fail("the download does not match the published checksum");
  }
  // From here on the caller has to delete the file.
  return TempDownload{path};
}

Status Service::install(const std::string& temp_path) {
  // Nothing has been touched yet when the executable cannot be found.
  if (!executable_) return FailWrap("the update failed and was rolled back", executable_.error());
  return InstallExecutable(temp_path, *executable_, options_.ReplaceOps);
}

// The checks that need no network come first, so a copy that may not update itself downloads
// nothing. The manifest is not fetched again; the choice comes from the last check.
Status Service::ApplyUpdate() {
  if (isDevBuild()) return Fail("updating is disabled in development builds");
  // TurnedOff may be unset. When it is set and gives a reason, that text becomes the error
  // message.
  if (options_.TurnedOff)
    if (auto why = options_.TurnedOff()) return Fail(*why, ErrorKind::kPermission);
  if (options_.PackageManaged)
    return Fail("this copy is installed by the system's package manager and does not replace its own files; "
                "update it with the package manager");
  Result<Download> choice = platformDownload();
  if (!choice) return Fail(choice.error());
  Result<TempDownload> temp = download(choice->Filename, choice->Checksum);
  if (!temp) return Fail(temp.error());
  // The result is held back so that the download is deleted whether or not the install worked.
  Status installed = install(temp->Path);
  (void)platform::RemoveFile(temp->Path);
  return installed;
}

Status Service::relaunch() {
  if (!executable_) return FailWrap("could not restart", executable_.error());
  // After an update the same path holds the new program, as the swap moved it to the old name.
  if (Status st = platform::StartDetached(*executable_, options_.RestartArgs); !st) return FailWrap("could not restart", st.error());
  return Ok();
}

Status Service::RestartApp() {
  // The new process is started before this one quits, so a failed start leaves the user with a
  // running program.
  if (Status st = relaunch(); !st) return st;
  if (WindowContext* ctx = ctx_.load(std::memory_order_acquire)) ctx->Quit();
  return Ok();
}

void Service::OpenDownloadPage() {
  // Does nothing without a context, and a failure to open the address is not reported.
  if (WindowContext* ctx = ctx_.load(std::memory_order_acquire)) (void)ctx->OpenURL(DownloadUrl());
}

}  // namespace tidyhawk::updater
