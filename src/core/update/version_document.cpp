#include "core/update/version_document.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/json_reader.h"
#include "common/text.h"

namespace quillet::update {

namespace {

struct Download {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (download->body.size() + n > download->limit) {
    download->too_large = true;
    return 0;  // stops the transfer: the server may send without a length, or lie about it
  }
  download->body.append(data, n);
  return n;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string transfer_error(CURLcode result, const Download& download, const char* detail) {
  if (download.too_large || result == CURLE_FILESIZE_EXCEEDED) return "version document too large";
  std::string error = curl_easy_strerror(result);
  if (detail && *detail) error += ": " + std::string(detail);
  return error;
}

}  // namespace

VersionFetchResult fetch_version_document(const VersionFetchOptions& options) {
  VersionFetchResult result;
  if (!starts_with(ascii_lower(options.url), "https://")) {
    result.error = "not an https address";
    return result;
  }
  ensure_curl_initialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error = "libcurl unavailable";
    return result;
  }
  Download download;
  download.limit = options.max_bytes;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, options.url.c_str());
  // Neither the address nor a redirect may lead to plain http or any other scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUpdateCheckUserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK || download.too_large) {
    result.error = transfer_error(code, download, detail);
    return result;
  }
  if (!is_valid_utf8(download.body)) {
    result.error = "version document is not UTF-8";
    return result;
  }
  JsonReadResult parsed = read_json_bounded(download.body);
  if (!parsed.ok()) {
    result.error = "version document is not JSON";
    return result;
  }
  if (!parsed.value.is_object()) {
    result.error = "version document is not a JSON object";
    return result;
  }
  result.document = std::move(parsed.value);
  return result;
}

std::optional<Json> fetch_latest_version_info() { return fetch_version_document().document; }

}  // namespace quillet::update
