/*
 * Limits web fetches to https and public addresses. restrict_to_public_https prepares a curl
 * handle so that each socket it opens, also after a redirect, goes through open_checked_socket,
 * which judges the resolved address and not the host name. judge turns a sockaddr into bytes and
 * passes them to the IPv4 or IPv6 rule. A shared test switch, or two environment variables
 * together, also admits http and loopback.
 */
#include "core/net/public_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/env.h"
#include "common/text.h"
#include "core/log/logger.h"

namespace quillet::net {

namespace {

using Octets4 = std::array<std::uint8_t, 4>;
using Octets16 = std::array<std::uint8_t, 16>;

// `base` has the first octet in its highest byte; `bits` is how many leading bits must match.
struct Range4 {
  std::uint32_t base;
  int bits;
};

bool in_range(std::uint32_t address, const Range4& range) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0 bits. For the base
  // 0xAC100000 with 12 bits the mask is 0xFFF00000, so 0xAC140101 is reduced to 0xAC100000 and
  // matches.
  const std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
  return (address & mask) == (range.base & mask);
}

bool is_loopback4(const Octets4& a) { return a[0] == 127; }

bool is_public4(const Octets4& a) {
  // Octets are widened before the shift, as 128 or more shifted by 24 would not fit a signed int.
  // The result does not depend on the machine's byte order.
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  static constexpr Range4 kRefused[] = {
      {0x00000000, 8},   // "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier NAT)
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local (cloud metadata services live here)
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast
  };
  for (const Range4& r : kRefused)
    if (in_range(v, r)) return false;
  return true;
}

bool is_public6(const Octets16& a) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // A mapped address reaches an IPv4 host, so the IPv4 rule decides. Without this step a private
  // address in mapped form would match none of the IPv6 checks below and count as public.
  if (std::memcmp(a.data(), kMappedPrefix, 12) == 0) return is_public4({a[12], a[13], a[14], a[15]});
  // NAT64 (64:ff9b::/96) reaches the IPv4 address in its last four bytes.
  static constexpr std::uint8_t kNat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a.data(), kNat64Prefix, 12) == 0) return is_public4({a[12], a[13], a[14], a[15]});
  bool leading_zero = true;  // "::" and "::1", and the deprecated IPv4-compatible form
  for (int i = 0; i < 12; ++i) leading_zero = leading_zero && a[static_cast<std::size_t>(i)] == 0;
  if (leading_zero) return false;
  if (a[0] == 0xFF) return false;                                                  // multicast
  // The mask 0xC0 keeps the top two bits of the second byte, so this covers 0x80 to 0xBF and the
  // next check 0xC0 to 0xFF.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;                         // link-local fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;                         // site-local fec0::/10
  // Clearing the lowest bit lets one comparison match both 0xFC and 0xFD.
  if ((a[0] & 0xFE) == 0xFC) return false;                                         // unique local fc00::/7
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return false;  // documentation
  if (a[0] == 0x01 && a[1] == 0x00 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0 && a[6] == 0 && a[7] == 0)
    return false;  // discard-only 100::/64
  return true;
}

bool is_loopback6(const Octets16& a) {
  static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Mapped IPv4 loopback counts too, by the same first-octet test as is_loopback4.
  if (std::memcmp(a.data(), kMappedPrefix, 12) == 0) return a[12] == 127;
  return std::memcmp(a.data(), kLoopback, 16) == 0;
}

/// The judgement of an IPv4 or IPv6 address by its bytes; false for any other family.
bool judge(const sockaddr* address, bool (*v4)(const Octets4&), bool (*v6)(const Octets16&)) {
  // Null is neither public nor loopback, so both questions get a no.
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    Octets4 a;
    // The field is in network order, so the copy puts the first octet at a[0], as the rules
    // expect.
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return v4(a);
  }
  if (address->sa_family == AF_INET6) {
    Octets16 a;
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return v6(a);
  }
  return false;
}

/// Public, or loopback while tests fetch from their own servers.
bool may_connect(const sockaddr* address) {
  // The test exception adds loopback alone; private ranges stay refused while it is on.
  return is_public_ip(address) || (local_fetch_allowed_for_tests() && judge(address, &is_loopback4, &is_loopback6));
}

// curl calls this with the address it is about to connect to, so a public-looking name that
// resolves to a private address is still refused. Returning CURL_SOCKET_BAD makes that connection
// attempt fail.
curl_socket_t open_checked_socket(void*, curlsocktype, curl_sockaddr* address) {
  if (!address || !may_connect(&address->addr)) {
    log_warning("web fetch refused: the address is not public");
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

bool is_public_ip(const sockaddr* address) { return judge(address, &is_public4, &is_public6); }

bool is_public_ip_text(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  if (inet_pton(AF_INET, s.c_str(), &v4.sin_addr) == 1) return is_public_ip(reinterpret_cast<const sockaddr*>(&v4));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, s.c_str(), &v6.sin6_addr) == 1) return is_public_ip(reinterpret_cast<const sockaddr*>(&v6));
  // Text in neither notation, such as a host name, is not looked up and counts as not public.
  return false;
}

// Atomic, so the switch can be changed while another thread is fetching.
std::atomic<bool>& local_fetch_switch() {
  static std::atomic<bool> allowed{false};
  return allowed;
}

// The environment needs both variables. Turning the switch off does not cancel them.
bool local_fetch_allowed_for_tests() {
  return local_fetch_switch().load() || (env_truthy("QUILLET_TEST_MODE") && env_truthy("QUILLET_TEST_LOCAL_FETCH"));
}

void set_local_fetch_for_tests(bool allowed) { local_fetch_switch().store(allowed); }

// Looks at the text alone: control characters anywhere and the scheme at the start. The host is
// judged later, when the socket is opened.
bool is_fetchable_web_address(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return false;
  // Eight characters are enough for the longer of the two prefixes, and lower-casing them accepts
  // a scheme in capitals.
  const std::string lower = ascii_lower(url.substr(0, 8));
  if (starts_with(lower, "https://")) return true;
  return starts_with(lower, "http://") && local_fetch_allowed_for_tests();
}

// Call it before the transfer starts. The allowed schemes are fixed at this moment, while the
// address check reads the test switch again for each socket.
void restrict_to_public_https(CURL* handle) {
  const char* schemes = local_fetch_allowed_for_tests() ? "http,https" : "https";
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, schemes);
  // Redirects have a scheme list of their own, which is kept equal so that a redirect cannot leave
  // the schemes allowed at the start.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
  // Through a proxy the check would see only the proxy, never where the request goes.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
}

}  // namespace quillet::net
