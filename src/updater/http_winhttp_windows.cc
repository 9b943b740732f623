// HttpClient over WinHTTP. Certificates are checked against the system's
// store; only HTTPS is spoken, redirects to HTTP are refused.
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "platform/utf16.h"
#include "platform/winerror.h"
#include "updater/http.h"

#include <windows.h>
#include <winhttp.h>

namespace tidyhawk::updater {

namespace {

using Clock = std::chrono::steady_clock;

// Lets the handles in Get close on every return path. Locals are destroyed in reverse order, so
// the request closes before its connection, and the connection before its session.
struct HandleCloser {
  void operator()(void* h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// WinHTTP's codes (12001 and up) have their texts in winhttp.dll, not in the
// system's table.
Error winhttpError(DWORD code) {
  // Handled first to give the error its kTimeout kind. Get also passes this code in itself when
  // its own deadline has passed.
  if (code == ERROR_WINHTTP_TIMEOUT) return Error("the operation timed out", ErrorKind::kTimeout);
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return platform::FromWindowsError(code);
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the cast of the pointer's address and the LocalFree
  // below. IGNORE_INSERTS leaves placeholders in the text alone, as there are no arguments to fill
  // them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg;
  if (n > 0 && text) msg = platform::Narrow(std::wstring_view(text, n));
  if (text) LocalFree(text);
  msg = TidyErrorMessage(std::move(msg));
  if (msg.empty()) return Error(fmt::format("winhttp error {}", code));
  return Error(std::move(msg));
}

// The last error is kept per thread and may be overwritten by later Windows calls, so read it
// before making others.
Error lastError() { return winhttpError(GetLastError()); }

// A time limit in milliseconds for WinHTTP's per-step timeouts.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // WinHTTP takes 0 as "no time limit", so a deadline that has passed gives 1 ms instead. With a
  // 10000 ms limit and 2500 ms spent, the result is 7500.
  if (left < 1) return 1;
  if (left > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(left);
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  std::expected<void, HttpFailure> Get(const HttpRequest& request, ResponseReceiver& receiver) override {
    auto fail = [](HttpStage stage, Error e) { return std::unexpected(HttpFailure{stage, std::move(e)}); };
    // Fixed once at the start; the later steps measure what is left of it, so the limit covers the
    // exchange as a whole.
    const auto deadline = Clock::now() + request.TimeLimit;
    auto cancelled = [&] { return request.Ctx && request.Ctx->Cancelled(); };
    const Error cancelError("the request was cancelled", ErrorKind::kCancelled);

    // Refused rather than ignored, so that a caller who names a file does not get the system's
    // store without knowing.
    if (!options_.CaFile.empty())
      return fail(HttpStage::kRequest, Error("a certificate authority file is not supported on this system"));
    // Host and path are later passed as NUL-terminated strings, which an embedded NUL would cut
    // short.
    if (request.Url.find('\0') != std::string::npos)
      return fail(HttpStage::kRequest, Error(fmt::format("invalid address {}", request.Url)));

    std::wstring url = platform::Widen(request.Url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `url` instead of
    // copying. The parts are not NUL-terminated and need `url` alive, so host and path are copied
    // out with their lengths below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
      return fail(HttpStage::kRequest, Error::Wrap(fmt::format("invalid address {}", request.Url), lastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
      return fail(HttpStage::kRequest, Error(fmt::format("refusing a non-https address: {}", request.Url)));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string is reported apart from the path: "/a?b=1" arrives as "/a" and "?b=1" and
    // has to be joined again for the request.
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // The last argument, 0, opens the session in synchronous mode: the calls below block, and the
    // receiver runs on the thread that called Get.
    Handle session(WinHttpOpen(L"Tidyhawk", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail(HttpStage::kRequest, lastError());
    // WinHTTP follows redirects by itself inside WinHttpReceiveResponse, so the https rule and the
    // count must be set before the request is sent.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD maxRedirects = 10;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects, sizeof maxRedirects);
    int limit = remainingMs(deadline);
    // The four values limit resolving, connecting, sending and receiving separately. Together they
    // can exceed the limit, which is why the clock is checked again once the response is in.
    WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);

    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return fail(HttpStage::kNoResponse, lastError());
    Handle req(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!req) return fail(HttpStage::kRequest, lastError());
    if (cancelled()) return fail(HttpStage::kNoResponse, cancelError);
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.get(), nullptr)) {
      // When the context was cancelled meanwhile, that is reported in place of whatever network
      // error came up.
      if (cancelled()) return fail(HttpStage::kNoResponse, cancelError);
      return fail(HttpStage::kNoResponse, lastError());
    }
    if (Clock::now() >= deadline) return fail(HttpStage::kNoResponse, winhttpError(ERROR_WINHTTP_TIMEOUT));

    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(HttpStage::kNoResponse, lastError());
    std::string reason;
    // The first call has no buffer and is expected to fail, leaving the needed size in bytes,
    // terminator included. The second sets it to the size without the terminator. For "Not Found"
    // that is 20, then 18 bytes, so the text shrinks from 10 to 9 characters. If there is no text,
    // `reason` stays empty and StatusText falls back to the standard phrase.
    size = 0;
    WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
      std::wstring text(size / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                              &size, WINHTTP_NO_HEADER_INDEX)) {
        text.resize(size / sizeof(wchar_t));
        reason = platform::Narrow(text);
      }
    }
    // Called before the first read, so a response without a body is delivered too.
    if (Status st = receiver.OnResponse(static_cast<int>(code), StatusText(static_cast<int>(code), reason)); !st)
      return fail(HttpStage::kReceiver, st.error());

    // Reused for each read, so the view given to OnBody holds its data only until that call
    // returns.
    std::string buf(64 * 1024, '\0');
    for (;;) {
      if (cancelled()) return fail(HttpStage::kBody, cancelError);
      if (Clock::now() >= deadline) return fail(HttpStage::kBody, winhttpError(ERROR_WINHTTP_TIMEOUT));
      // The receive timeout covers one read; the deadline the whole body.
      limit = remainingMs(deadline);
      // Set on the request, which is already open, so that each read gets only the time still
      // left.
      WinHttpSetTimeouts(req.get(), limit, limit, limit, limit);
      DWORD n = 0;
      if (!WinHttpReadData(req.get(), buf.data(), static_cast<DWORD>(buf.size()), &n))
        return fail(HttpStage::kBody, lastError());
      // A successful read of zero bytes marks the end of the body.
      if (n == 0) return {};
      Result<bool> more = receiver.OnBody(std::string_view(buf.data(), n));
      if (!more) return fail(HttpStage::kReceiver, more.error());
      // The receiver has enough; the handles close on return and the rest of the body is dropped.
      if (!*more) return {};
    }
  }

 private:
  const HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_unique<WinHttpClient>(options);
}

}  // namespace tidyhawk::updater
