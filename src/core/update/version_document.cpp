/*
 * Downloads the version document with libcurl and turns it into a JSON object or a reason text.
 * fetch_version_document goes through fixed stages: address test, transfer set-up, transfer,
 * encoding test, parsing and object test. A stage that fails fills error and returns at once, so
 * document is set only after all of them have passed.
 */
#include "core/update/version_document.h"

#include <curl/curl.h>

#include <memory>

#include "common/json_reader.h"
#include "common/text.h"
#include "core/net/bounded_download.h"
#include "core/net/public_address.h"

namespace quillet::update {

namespace {

std::string transfer_error(CURLcode result, const net::BoundedBody& download, const char* detail) {
  // The size flag is tested first, since a transfer broken off by its write callback would
  // otherwise read as a plain write error.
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
  net::ensure_curl_initialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error = "libcurl unavailable";
    return result;
  }
  net::BoundedBody download;
  download.limit = options.max_bytes;
  // Zeroed so that a buffer curl never filled reads as no detail in transfer_error.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, options.url.c_str());
  // Neither the address nor a redirect may lead to plain http or any other scheme.
  net::restrict_to_public_https(h);
  // https only even where tests may reach their loopback servers: the document is never read over http.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // These protocol limits come after restrict_to_public_https because curl uses the last value set
  // for an option.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUpdateCheckUserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Connecting has the same limit as the whole transfer, so the two do not add up: 4000 ms is the
  // total by default.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps curl from using signals for its time-outs, which could disturb other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Turns a status of 400 or above into a failed transfer, so an error page is not parsed as the
  // document.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Lets curl refuse an answer whose announced size is over the limit; the limit in download
  // covers one that announces none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &net::collect_bounded_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(h);
  // The flag is tested as well as the code, so a body marked too large is not parsed even if curl
  // reports success.
  if (code != CURLE_OK || download.too_large) {
    result.error = transfer_error(code, download, detail);
    return result;
  }
  if (!is_valid_utf8(download.data)) {
    result.error = "version document is not UTF-8";
    return result;
  }
  JsonReadResult parsed = read_json_bounded(download.data);
  if (!parsed.ok()) {
    result.error = "version document is not JSON";
    return result;
  }
  // An array or a bare text is valid JSON too, but readers of the document look up fields by name.
  if (!parsed.value.is_object()) {
    result.error = "version document is not a JSON object";
    return result;
  }
  result.document = std::move(parsed.value);
  return result;
}

// The reason for a failure is dropped here; callers that need it use fetch_version_document.
std::optional<Json> fetch_latest_version_info() { return fetch_version_document().document; }

}  // namespace quillet::update
