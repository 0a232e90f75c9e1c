/*
 * Runs HTTP and file transfers on one curl multi handle that a serial queue drives. start builds
 * the easy handle on the caller's thread and hands it over through incoming_ under the mutex;
 * pump, on the queue, moves it to active_, lets curl work and gives ended transfers to finish,
 * which calls the completion. pumping_ says that a step is queued or running, so there is one
 * chain of steps at a time. shutDown_ is never reset: the next step after it drops the active
 * transfers without completing them.
 */
#include "platform/javascript/js_fetch_client.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/queue_check.h"

namespace js {

namespace {

// How long one pump step waits for socket activity before it yields the queue.
constexpr int kPollMilliseconds = 100;

// call_once lets clients be created from several threads at once. The host makes the same curl
// call at start-up; curl counts these calls, so repeating it does no harm.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      platform::fatal("curl_global_init failed");
  });
}

// The result is a view into the caller's buffer, so it must be copied before that buffer goes
// away, as onHeader does. Line ends are cut at the back only: " OK\r\n" gives "OK".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What a file: URL may be read as: the URL of the file's real path, or why it is not read.
struct FileTarget {
  // Meaningful only while error is empty; start tells the two outcomes apart by error alone.
  std::string url;
  std::string error;
};

// None for URLs that are not file: URLs.
std::optional<FileTarget> fileTarget(const std::string& url) {
  // Told by its prefix, so that a file: URL that does not parse is refused rather than read.
  if (url.size() < 5 || strncasecmp(url.c_str(), "file:", 5) != 0) return std::nullopt;
  const std::string cannotRead = curl_easy_strerror(CURLE_FILE_COULDNT_READ_FILE);
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
  if (!parts) platform::fatal("curl_url failed");
  // The flags let the parser take a scheme that this libcurl was built without, and a path with
  // unescaped spaces.
  if (curl_url_set(parts.get(), CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return FileTarget{{}, cannotRead + " (the URL is malformed)"};
  }
  // Copies one part of the URL out of curl's allocation and frees that; none when the part is
  // absent or cannot be decoded.
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parts.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  if (const auto host = part(CURLUPART_HOST, 0);
      host && !host->empty() && *host != "localhost" && *host != "127.0.0.1") {
    return FileTarget{{}, cannotRead + " (a file of another host)"};
  }
  // Decoded once, as curl would; a NUL or another control byte is refused.
  const auto path = part(CURLUPART_PATH, CURLU_URLDECODE);
  if (!path) return FileTarget{{}, cannotRead + " (the path is malformed)"};
  char real[PATH_MAX];
  if (!::realpath(path->c_str(), real)) return FileTarget{{}, cannotRead + " (no such file)"};
  // The resolved path is examined, not the one asked for, so a link is judged by its target.
  // Opening a FIFO could block the queue, hence the test before curl sees the file.
  struct stat status {};
  if (::stat(real, &status) != 0 || !S_ISREG(status.st_mode)) {
    return FileTarget{{}, cannotRead + " (not a regular file)"};
  }
  // 64 << 20 is 67108864 bytes; a file of exactly that size still passes. maxBody repeats the
  // limit while reading.
  if (status.st_size > FetchClient::kMaxFileBytes) {
    return FileTarget{
        {}, cannotRead + " (larger than " + std::to_string(FetchClient::kMaxFileBytes) + " bytes)"};
  }
  // The real path is encoded again because curl decodes the URL once more when it opens the file:
  // /tmp/a b is stored as /tmp/a%20b.
  if (curl_url_set(parts.get(), CURLUPART_HOST, nullptr, 0) != CURLUE_OK ||
      curl_url_set(parts.get(), CURLUPART_PATH, real, CURLU_URLENCODE) != CURLUE_OK) {
    return FileTarget{{}, cannotRead + " (the path is malformed)"};
  }
  auto realUrl = part(CURLUPART_URL, 0);
  if (!realUrl) return FileTarget{{}, cannotRead + " (the path is malformed)"};
  return FileTarget{std::move(*realUrl), {}};
}

}  // namespace

// One transfer from start to its end. curl keeps raw pointers to this object, to errorText and to
// the request's body, so it stays behind a unique_ptr and is not moved or copied while the easy
// handle lives.
struct FetchClient::Transfer {
  FetchRequest request;
  Completion completion;
  FetchResponse response;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  std::size_t maxBody = SIZE_MAX;  // a file read stops at kMaxFileBytes, should the file grow

  // The handle goes before the header list it refers to. It must have left the multi handle by
  // then, or never have joined it.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    // The body never exceeds maxBody, so the subtraction cannot wrap, whereas adding the sizes
    // could. With a limit of 100 and 90 bytes held, a chunk of 20 is refused; returning 0 makes
    // curl fail the transfer with a write error.
    if (size * count > transfer.maxBody - transfer.response.body.size()) return 0;
    transfer.response.body.append(data, size * count);
    return size * count;
  }

  // Header lines of every response on the way; a status line starts a new response (after a
  // redirect or a 100 Continue), so only the last one's headers remain.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto& response = static_cast<Transfer*>(self)->response;
    const std::string_view line(data, size * count);
    // In "HTTP/1.1 404 Not Found" the text after the second space is the status text. Without a
    // second space it stays empty.
    if (line.starts_with("HTTP/")) {
      response.headers.clear();
      response.statusText.clear();
      const auto code = line.find(' ');
      if (code != std::string_view::npos) {
        const auto text = line.find(' ', code + 1);
        if (text != std::string_view::npos) response.statusText = trim(line.substr(text + 1));
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      // Split at the first colon, so a value may contain more of them. Repeated headers stay
      // separate entries, and the blank line that ends the headers has no colon and is passed
      // over.
      response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
  }
};

std::shared_ptr<FetchClient> FetchClient::create() {
  initialiseCurl();
  return std::shared_ptr<FetchClient>(new FetchClient());
}

FetchClient::FetchClient()
    : queue_(dispatch::makeSerialQueue("com.facebook.react.networking")),
      multi_(curl_multi_init()) {
  if (!multi_) platform::fatal("curl_multi_init failed");
}

// Each queued step holds a shared_ptr, so none is left when this runs. Handles leave the multi
// handle before they are freed, and the multi handle goes last.
FetchClient::~FetchClient() {
  for (auto& transfer : active_) curl_multi_remove_handle(multi_, transfer->easy);
  active_.clear();
  curl_multi_cleanup(multi_);
}

// The completion does not run inside this call, even for a refused file: URL, whose error also
// goes through the queue. After shutdown the request is dropped without a completion.
void FetchClient::start(FetchRequest request, Completion completion) {
  auto file = fileTarget(request.url);
  if (file && !file->error.empty()) {
    dispatch::async(queue_, [self = shared_from_this(), completion = std::move(completion),
                             error = std::move(file->error)]() mutable {
      {
        // Held for the test alone: the completion runs unlocked, so it may call start or shutdown,
        // which take the same mutex.
        dispatch::MutexLock lock(self->mutex_);
        if (self->shutDown_) return;
      }
      completion(std::move(error));
    });
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  if (file) {
    transfer->request.url = std::move(file->url);
    transfer->maxBody = kMaxFileBytes;
  }
  transfer->completion = std::move(completion);
  CURL* easy = curl_easy_init();
  if (!easy) platform::fatal("curl_easy_init failed");
  transfer->easy = easy;
  const FetchRequest& r = transfer->request;

  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // Narrower than the line above: a redirect from a server must not lead to a local file.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());

  // NOBODY makes curl expect no body after the headers of a HEAD response. GET needs no option, as
  // it is curl's default.
  if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (r.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body) {
    // curl keeps this pointer instead of copying the bytes, so they must stay in transfer->request
    // until the end. The explicit size allows NUL bytes in the body.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
  } else if (r.method == "POST") {
    // Without a size curl would ask its read callback for the body of a POST that has none.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  // No "Expect: 100-continue" round trip; the caller's headers otherwise go as given.
  transfer->headers = curl_slist_append(transfer->headers, "Expect:");
  const bool hasContentType = std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
    return strcasecmp(h.first.c_str(), "content-type") == 0;
  });
  // A body without a declared type goes without one, not as a form.
  if (r.body && !hasContentType) {
    transfer->headers = curl_slist_append(transfer->headers, "Content-Type:");
  }
  for (const auto& [name, value] : r.headers) {
    // curl sends a header without a value only when it is written "Name;", while "Name:" would
    // remove the header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    transfer->headers = curl_slist_append(transfer->headers, line.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

  bool startPump = false;
  {
    // The push and the test of pumping_ share one lock. pump clears pumping_ under the same lock
    // after seeing incoming_ empty, so a new transfer cannot be left without a step to take it.
    dispatch::MutexLock lock(mutex_);
    if (shutDown_) return;
    incoming_.push_back(std::move(transfer));
    startPump = !pumping_;
    pumping_ = true;
  }
  if (startPump) {
    dispatch::async(queue_, [self = shared_from_this()] { self->pump(); });
  } else {
    // The current step may be waiting in curl_multi_poll; this ends the wait early. It is the one
    // multi call that curl allows from other threads.
    curl_multi_wakeup(multi_);
  }
}

// Does not wait for the queue: a completion that is already running may end after this returns.
// active_ belongs to the queue, so it is left for the next step to clear.
void FetchClient::shutdown() {
  {
    dispatch::MutexLock lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
    incoming_.clear();
  }
  curl_multi_wakeup(multi_);
}

void FetchClient::pump() {
  DCHECK_ON_QUEUE(queue_);
  std::vector<std::unique_ptr<Transfer>> added;
  {
    dispatch::MutexLock lock(mutex_);
    if (shutDown_) {
      pumping_ = false;
      for (auto& transfer : active_) curl_multi_remove_handle(multi_, transfer->easy);
      active_.clear();
      return;
    }
    added.swap(incoming_);
  }
  for (auto& transfer : added) {
    curl_multi_add_handle(multi_, transfer->easy);
    active_.push_back(std::move(transfer));
  }

  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    // Read before the handle is removed, because removal invalidates the message.
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    const auto it = std::find_if(active_.begin(), active_.end(),
                                 [easy](const auto& transfer) { return transfer->easy == easy; });
    if (it == active_.end()) continue;
    // Taken out of active_ but kept alive for finish, which still asks the easy handle for its
    // status and URL; both are freed at the end of this round.
    std::unique_ptr<Transfer> done = std::move(*it);
    active_.erase(it);
    finish(*done, code);
  }

  // A transfer that arrived during this step keeps the chain going without a wait; otherwise the
  // chain ends here and start begins a new one.
  if (active_.empty()) {
    dispatch::MutexLock lock(mutex_);
    if (incoming_.empty() || shutDown_) {
      pumping_ = false;
      return;
    }
  } else {
    curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
  }
  // Queued again rather than looped, so that other work on the queue, such as the error of a
  // refused file: URL, gets its turn.
  dispatch::async(queue_, [self = shared_from_this()] { self->pump(); });
}

void FetchClient::finish(Transfer& transfer, int curlCode) {
  DCHECK_ON_QUEUE(queue_);
  if (curlCode != CURLE_OK) {
    std::string text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
    if (transfer.errorText[0]) text += std::string(" (") + transfer.errorText + ")";
    transfer.completion(std::move(text));
    return;
  }
  FetchResponse& response = transfer.response;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  char* effectiveUrl = nullptr;
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
  // The effective URL belongs to the easy handle, so it is copied before the transfer is freed.
  response.url = effectiveUrl ? effectiveUrl : transfer.request.url;
  if (status == 0) {
    // A file read has no status line: it succeeded.
    status = 200;
    response.statusText = "OK";
  }
  response.status = status;
  transfer.completion(std::move(response));
}

}  // namespace js
