/*
 * Collects a libcurl download chunk by chunk up to a limit and sets the library up once.
 */
#include "core/net/bounded_download.h"

#include <curl/curl.h>

#include <mutex>

namespace quillet::net {

std::size_t collect_bounded_body(char* data, std::size_t size, std::size_t count, void* body) {
  auto* bounded = static_cast<BoundedBody*>(body);
  const std::size_t n = size * count;
  // A body of exactly the limit passes: with limit 10 and 8 bytes held, 2 more fit, while 3 stop
  // the transfer and none of them is kept.
  if (bounded->data.size() + n > bounded->limit) {
    bounded->too_large = true;
    return 0;  // any count other than n stops the transfer
  }
  bounded->data.append(data, n);
  return n;
}

// Threads that arrive during the first call wait until the setup is done.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace quillet::net
