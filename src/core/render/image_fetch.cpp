/*
 * Downloads a web picture and returns it as a base64 data address, or nothing when it may not or
 * cannot be had. Refusal on this thread, the address and the budget are tested before curl is
 * touched, so a rejected call costs nothing. After that, the time spent is recorded whether the
 * transfer works or not, and the media type is settled last from the server's header or the first
 * bytes. The refusal state is a per-thread counter raised and lowered by scope objects.
 */
#include "core/render/image_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "common/base64.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "core/net/bounded_download.h"
#include "core/net/public_address.h"

namespace quillet {

namespace {

// Spaces are common in addresses copied from pages; the URL parser refuses them raw.
std::string encode_spaces(const std::string& url) { return replace_all(url, " ", "%20"); }

// Must run after the transfer and while the handle lives, since curl owns the returned string; it
// is copied here. "Image/PNG; charset=x" becomes "image/png", and a missing header gives "".
std::string declared_media_type(CURL* curl) {
  char* content_type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) != CURLE_OK || !content_type) return "";
  std::string type(content_type);
  if (auto semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
  return ascii_lower(trim(type));
}

// A counter and not a flag, so scopes can nest: with two alive it is 2, and when the inner one
// ends it is 1 and fetching is still refused.
thread_local int refusing_scopes = 0;

}  // namespace

ScopedWebFetchesRefused::ScopedWebFetchesRefused() { ++refusing_scopes; }
ScopedWebFetchesRefused::~ScopedWebFetchesRefused() { --refusing_scopes; }
bool web_fetches_refused_here() { return refusing_scopes > 0; }

bool is_fetchable_image_address(const std::string& url) { return net::is_fetchable_web_address(url); }

std::string sniff_image_media_type(const std::string& bytes) {
  auto has = [&bytes](std::size_t at, std::string_view magic) { return bytes.compare(at, magic.size(), magic) == 0; };
  if (has(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (has(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has(0, "GIF87a") || has(0, "GIF89a")) return "image/gif";
  // Other RIFF files share the first four bytes, and bytes 4 to 7 hold a size, so the format name
  // is looked for at offset 8.
  if (has(0, "RIFF") && has(8, "WEBP")) return "image/webp";
  if (has(0, "BM")) return "image/bmp";
  if (has(4, "ftypavif")) return "image/avif";
  // The length is given explicitly because the signature begins with a zero byte, which would
  // otherwise end the literal at once.
  if (has(0, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  return "";
}

std::optional<std::string> fetch_image_as_data_uri(const std::string& url, ImageFetchBudget& budget) {
  if (web_fetches_refused_here() || !is_fetchable_image_address(url) || budget.exhausted()) return std::nullopt;
  net::ensure_curl_initialised();
  const auto started = std::chrono::steady_clock::now();
  // Called on each path past the checks above, failures included, so that dead servers use up the
  // budget too.
  auto record_attempt = [&] {
    budget.record(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  };

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    record_attempt();
    return std::nullopt;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Accept: image/*"),
                                                                      &curl_slist_free_all);
  net::BoundedBody download;
  download.limit = budget.limits().max_bytes;
  const std::string address = encode_spaces(url);
  // The limit is in seconds and curl wants milliseconds: the default 6.0 becomes 6000.
  const long timeout_ms = static_cast<long>(budget.limits().per_fetch_seconds * 1000.0);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  net::restrict_to_public_https(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/5.0 (Quillet)");
  // curl does not copy the header list, so `headers` must live until the transfer is over, as must
  // `download`.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Lets curl refuse early when the server declares a larger size; without a declared size, the
  // too_large check after the transfer still applies.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download.limit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &net::collect_bounded_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  const CURLcode result = curl_easy_perform(h);
  record_attempt();

  if (result != CURLE_OK || download.data.empty() || download.too_large) {
    log_debug(std::string("image fetch failed: ") + (download.too_large   ? "too large"
                                                     : result == CURLE_OK ? "empty body"
                                                                          : curl_easy_strerror(result)));
    return std::nullopt;
  }
  std::string media_type = declared_media_type(h);
  // A PNG sent as "application/octet-stream" is still accepted, through its signature, as
  // "image/png".
  if (!starts_with(media_type, "image/")) {
    // A page or an error text answered with 200 is not a picture; embedding it would show a
    // broken image instead of the link the reader could still follow.
    media_type = sniff_image_media_type(download.data);
    if (media_type.empty()) return std::nullopt;
  }
  return "data:" + media_type + ";base64," + base64_encode(download.data);
}

}  // namespace quillet
