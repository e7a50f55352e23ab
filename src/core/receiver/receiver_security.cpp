/*
 * Makes the receiver's token and decides whether a presented token or Host value matches. The
 * token is random bytes written in the URL-safe base64 alphabet, the same one plausible_token
 * accepts. The functions share no state and can be called in any order.
 */
#include "core/receiver/receiver_security.h"

#include <stdexcept>

#include "common/digest.h"
#include "common/text.h"

namespace quillet {

std::string base64url_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounded up to whole groups of four: 4 bytes reserve 8 characters and produce 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left over gives two characters, two give three, with the missing low bits zero: the
    // single byte 0x4D becomes "TQ".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string make_receiver_token() { return base64url_encode(random_bytes(24)); }

bool plausible_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 128) return false;
  for (unsigned char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool token_equals(std::string_view given, std::string_view expected) {
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  unsigned high = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const unsigned char g = static_cast<unsigned char>(given[i]);
    // Wrapping around `expected` lets the loop run over all of `given` whatever the lengths; the
    // empty case avoids a modulo by zero.
    const unsigned char e = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
    diff |= static_cast<unsigned>(g ^ e);
    high |= g & 0x80u;
  }
  // An empty expected token never matches anything.
  return diff == 0 && high == 0 && !expected.empty();
}

bool is_loopback_host_header(std::string_view host, unsigned short port) {
  std::string lower = ascii_lower(trim(host));
  std::string_view name = lower;
  // The split is at the first colon, so "[::1]:80" leaves ":1]:80", which equals no port, and is
  // refused.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(colon + 1) != std::to_string(port)) return false;
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

}  // namespace quillet
