// A minimal HTTPS GET client for the update check and download. Only HTTPS is
// spoken, redirects included, and certificates are always verified.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tidyhawk::updater {

// Receives a response as it arrives, on the thread that called Get.
class ResponseReceiver {
 public:
  virtual ~ResponseReceiver() = default;

  // The final response (after redirects) has arrived: its status code and
  // status text ("404 Not Found"). An error ends the exchange; Get then
  // reports it with HttpStage::kReceiver.
  virtual Status OnResponse(int code, const std::string& status_text) = 0;

  // The next piece of the body. true to go on, false when the receiver has
  // read enough (the exchange then ends as a success); an error ends the
  // exchange with HttpStage::kReceiver.
  virtual Result<bool> OnBody(std::string_view chunk) = 0;
};

enum class HttpStage {
  kRequest,     // the request could not be built (bad or non-HTTPS address)
  kNoResponse,  // no response: resolution, connection, TLS, refused redirect, time limit
  kBody,        // the response arrived but its body could not be read to the end
  kReceiver,    // the receiver's own error
};

struct HttpFailure {
  HttpStage Stage;
  Error Err;
};

struct HttpRequest {
  std::string Url;
  // Checked while the exchange runs; cancelling it ends the exchange.
  Context::Ptr Ctx;
  // For the whole exchange, reading the body included.
  std::chrono::milliseconds TimeLimit{10000};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET without a body and without headers beyond the client's own,
  // following up to 10 redirects (HTTPS only). Thread-safe: exchanges may run
  // at once on different threads.
  virtual std::expected<void, HttpFailure> Get(const HttpRequest& request,
                                               ResponseReceiver& receiver) = 0;
};

struct HttpClientOptions {
  // PEM file of trusted certificate authorities; empty for the system's.
  std::string CaFile;
};

// The platform's client (libcurl on Linux).
std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options);

// "code reason". A reason the server sent (HTTP/1) is kept, cleared of control
// characters; without one (HTTP/2) the standard reason of the code is used.
std::string StatusText(int code, std::string_view reason);

// The standard reason phrase of a status code; empty for unknown codes.
std::string_view ReasonPhrase(int code);

}  // namespace tidyhawk::updater
