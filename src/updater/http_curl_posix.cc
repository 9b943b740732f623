// HttpClient over libcurl.
#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "updater/http.h"

namespace tidyhawk::updater {

namespace {

// 304 is not in the list, so onHeader delivers it as a final response.
bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// State of one exchange, shared with curl's callbacks.
struct Exchange {
  // Borrowed from the arguments of Get, which blocks in curl_easy_perform while the callbacks run,
  // so both outlive their use here.
  ResponseReceiver* receiver = nullptr;
  Context* ctx = nullptr;
  CURL* curl = nullptr;
  std::string reason;        // reason phrase of the last status line
  bool responded = false;    // OnResponse has been called
  bool stopped = false;      // the receiver read enough
  // Set when OnResponse or OnBody returns an error. Get looks at it before curl's result, which
  // cannot carry the receiver's own message.
  std::optional<Error> receiver_error;

  // Delivers the response once. false when the receiver refused it.
  bool respond() {
    if (responded) return true;
    // Set before the call, so that a response the receiver refuses is not offered to it again.
    responded = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    Status st = receiver->OnResponse(static_cast<int>(code), StatusText(static_cast<int>(code), reason));
    if (!st) {
      receiver_error = st.error();
      return false;
    }
    return true;
  }
};

// curl hands over one header line per call, for each response of a redirect chain in turn. A
// return value other than size * n makes it abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n"; HTTP/2 has no reason phrase.
    ex->reason.clear();
    // In "HTTP/1.1 404 Not Found\r\n" the spaces are at 8 and 12, so the reason is the text from
    // 13 on, without its line end: "Not Found".
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) {
        std::string_view r = line.substr(sp2 + 1);
        while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
        ex->reason = r;
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    // End of a header block. Redirects that curl follows and interim 1xx
    // answers are not the response; anything else is, even before its body.
    long code = 0;
    // With a 302 followed to a 200, the blank line after the 302 is passed over and the one after
    // the 200 calls OnResponse. A redirect code that curl does not follow is delivered later, by
    // onBody or after curl_easy_perform.
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && !isRedirect(code) && !ex->respond()) return 0;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Does nothing if onHeader has already delivered the response; otherwise OnResponse still comes
  // before the first OnBody.
  if (!ex->respond()) return 0;
  Result<bool> more = ex->receiver->OnBody(std::string_view(data, size * n));
  if (!more) {
    ex->receiver_error = more.error();
    return 0;
  }
  if (!*more) {
    // Returning 0 for received data makes curl fail with a write error, even though stopping early
    // is a success. This flag lets Get tell the two apart.
    ex->stopped = true;
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  // A nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK, which curlError turns into
  // kCancelled. Without a context the exchange cannot be cancelled.
  return ex->ctx && ex->ctx->Cancelled() ? 1 : 0;
}

Error curlError(CURLcode code, const char* errbuf) {
  // curl may leave the buffer empty; the general text for the code is used then.
  std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(code);
  ErrorKind kind = ErrorKind::kOther;
  if (code == CURLE_OPERATION_TIMEDOUT) kind = ErrorKind::kTimeout;
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    kind = ErrorKind::kCancelled;
    msg = "the request was cancelled";
  }
  return Error(TidyErrorMessage(msg), kind);
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {
    // curl's global setup has to be done before the first handle is made. The once_flag is shared
    // by all clients, so constructing several, even on different threads, runs it once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<void, HttpFailure> Get(const HttpRequest& request,
                                       ResponseReceiver& receiver) override {
    auto fail = [](HttpStage stage, Error e) {
      return std::unexpected(HttpFailure{stage, std::move(e)});
    };

    // Parse the address first so that a malformed one is a request error, not
    // a network one.
    CURLU* url = curl_url();
    if (!url) return fail(HttpStage::kRequest, Error("out of memory"));
    CURLUcode uc = curl_url_set(url, CURLUPART_URL, request.Url.c_str(), 0);
    char* scheme = nullptr;
    if (uc == CURLUE_OK) uc = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
    // Copied because curl owns the string and it is freed on the next line. It is still null when
    // parsing failed. Both curl objects are released before the checks below can return.
    std::string scheme_text = scheme ? scheme : "";
    curl_free(scheme);
    curl_url_cleanup(url);
    if (uc != CURLUE_OK)
      return fail(HttpStage::kRequest,
                  Error(fmt::format("invalid address {}: {}", request.Url, TidyErrorMessage(curl_url_strerror(uc)))));
    if (scheme_text != "https")
      return fail(HttpStage::kRequest, Error(fmt::format("refusing a non-https address: {}", request.Url)));

    CURL* curl = curl_easy_init();
    if (!curl) return fail(HttpStage::kRequest, Error("could not start an http exchange"));
    Exchange ex;
    ex.receiver = &receiver;
    ex.ctx = request.Ctx.get();
    ex.curl = curl;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for its timeouts, which would be unsafe with exchanges on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Applies the https rule to each redirect target as well; the scheme check above sees only the
    // first address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.CaFile.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.TimeLimit.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    // Progress reports are off by default, and without them onProgress would not run and
    // cancelling would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);

    CURLcode rc = curl_easy_perform(curl);
    // A body-less response reaches the receiver only here.
    if (rc == CURLE_OK) ex.respond();
    Error err = curlError(rc, errbuf);
    curl_easy_cleanup(curl);

    // The order matters: a receiver's error comes first, then an early stop counts as success
    // although rc is an error. What remains is curl's failure, placed by whether the response had
    // been delivered.
    if (ex.receiver_error) return fail(HttpStage::kReceiver, *ex.receiver_error);
    if (rc == CURLE_OK || ex.stopped) return {};
    return fail(ex.responded ? HttpStage::kBody : HttpStage::kNoResponse, std::move(err));
  }

 private:
  // Constant, and the only state that calls share: each Get has its own curl handle and Exchange,
  // so calls may overlap.
  const HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_unique<CurlClient>(options);
}

}  // namespace tidyhawk::updater
