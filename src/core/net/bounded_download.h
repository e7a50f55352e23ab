#pragma once
// What every libcurl download of the program shares: the library set up once per process, and a
// body collected only up to a limit, so a server that sends more than it announced (or announces
// nothing) cannot fill the memory.
#include <cstddef>
#include <string>

namespace quillet::net {

struct BoundedBody {
  std::string data;
  std::size_t limit = 0;
  bool too_large = false;  // the transfer was stopped at the limit
};

/// @brief A libcurl write function (CURLOPT_WRITEFUNCTION) for a `BoundedBody` given as
/// CURLOPT_WRITEDATA: appends, or stops the transfer when the body would pass its limit.
std::size_t collect_bounded_body(char* data, std::size_t size, std::size_t count, void* body);

/// @brief `curl_global_init` once per process, before the first handle.
void ensure_curl_initialised();

}  // namespace quillet::net
