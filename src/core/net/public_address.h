#pragma once
// What the program may fetch from the web: public `https` addresses only. The check runs on the
// address a name resolved to, on every connection libcurl opens (redirects included), so neither a
// name that resolves to a local address nor a redirect can point a fetch at this machine or its network.
#include <curl/curl.h>

#include <string>
#include <string_view>

struct sockaddr;

namespace quillet::net {

/// @brief True for a public unicast address; false for loopback, private, shared (carrier NAT),
/// link-local, multicast, unspecified, reserved and documentation ranges, for IPv4 and IPv6 (an IPv4
/// address mapped into IPv6 is judged as IPv4), and for anything that is not IPv4 or IPv6.
bool is_public_ip(const sockaddr* address);
/// @brief The same for an address written as text ("192.168.0.1", "::1"); false when it is none.
bool is_public_ip_text(std::string_view text);

/// @brief True when the address text starts with "https://" (any case) and holds no control character.
/// With the local fetch of tests allowed, "http://" passes too.
bool is_fetchable_web_address(std::string_view url);

/// @brief Limits a libcurl handle to public `https`: the scheme of the first request and of every
/// redirect, and the resolved address of every connection it opens.
void restrict_to_public_https(CURL* handle);

/// @brief Whether tests may fetch from their local servers (loopback addresses and plain http): when a
/// test switched it on in its process, or for a program run by tests, when both QUILLET_TEST_MODE and
/// QUILLET_TEST_LOCAL_FETCH are set.
bool local_fetch_allowed_for_tests();
/// @brief Switches the local fetch of tests on or off for this process.
void set_local_fetch_for_tests(bool allowed);

}  // namespace quillet::net
