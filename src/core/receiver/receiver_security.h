#pragma once
// Small checks the receiver relies on to keep its token and its parser safe.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

/// @brief 24 bytes of a cryptographic random source, base64url without padding (32 characters).
/// Throws std::runtime_error when the random source fails.
std::string make_receiver_token();
/// @brief base64url (RFC 4648) without trailing '='.
std::string base64url_encode(std::string_view bytes);
/// @brief True when a stored token has the shape the receiver makes (16 to 128 base64url characters).
bool plausible_token(std::string_view token);
/// @brief Compares in time that depends only on the lengths; text with a byte outside ASCII never matches.
bool token_equals(std::string_view given, std::string_view expected);
/// @brief True when `host` (a Host header value) names the loopback receiver: "127.0.0.1" or "localhost"
/// in any case, bare or followed by ":" and `port`.
bool is_loopback_host_header(std::string_view host, unsigned short port);

}  // namespace quillet
