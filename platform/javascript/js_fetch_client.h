// FetchClient: the transfers behind JavaScript's fetch, on libcurl's multi interface.
//
// All transfers of one client run on its own serial queue, which drives one curl multi handle:
// while transfers are active the queue runs one pump step after another (each waits for socket
// activity for a short while), and it holds no thread when there is nothing to do. Schemes:
// http, https and file; redirects among http and https are followed, at most kMaxRedirects; a
// connection attempt gives up after kConnectTimeout.
//
// A file: URL is decoded once and resolved to the file's real path (symbolic links, "." and ".."
// resolved); only a regular file of at most kMaxFileBytes is read (no devices, FIFOs or
// directories), and the response's URL is the file: URL of that real path, so that a caller can
// tell where a link led. Anything else fails as "Couldn't read a file:// file (why)".
//
// Ownership: shared; the pump holds the client while transfers are active. `shutdown` drops the
// active transfers without completing them.
//
// Threads: `start` and `shutdown` may be called from any thread. Completions run on the client's
// queue; the caller moves results to where it needs them.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/mutex.h"

namespace js {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;
  std::optional<std::string> body;
};

struct FetchResponse {
  long status = 0;
  std::string statusText;
  std::string url;     // after redirects
  HeaderList headers;  // of the last response, names as sent
  std::string body;
};

// A response, or the text of why the transfer failed.
using FetchResult = std::variant<FetchResponse, std::string>;

class FetchClient : public std::enable_shared_from_this<FetchClient> {
 public:
  static constexpr long kMaxRedirects = 10;
  static constexpr std::chrono::seconds kConnectTimeout{10};
  static constexpr long long kMaxFileBytes = 64LL << 20;

  using Completion = std::function<void(FetchResult result)>;

  static std::shared_ptr<FetchClient> create();
  ~FetchClient();
  FetchClient(const FetchClient&) = delete;
  FetchClient& operator=(const FetchClient&) = delete;

  void start(FetchRequest request, Completion completion);
  void shutdown();

 private:
  struct Transfer;
  FetchClient();
  void pump();
  void finish(Transfer& transfer, int curlCode);

  const dispatch::QueuePtr queue_;
  CURLM* const multi_;  // used on queue_ only (curl_multi_wakeup excepted)

  dispatch::Mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);
  bool pumping_ GUARDED_BY(mutex_) = false;
  bool shutDown_ GUARDED_BY(mutex_) = false;

  std::vector<std::unique_ptr<Transfer>> active_;  // queue_ only (checked by DCHECK_ON_QUEUE)
};

}  // namespace js
