#pragma once
// Content digests and random bytes: OpenSSL's libcrypto on Linux, the system's CNG on Windows.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

/// @brief The 64 lower-case hexadecimal digits of SHA-256 over `bytes`.
std::string sha256_hex(std::string_view bytes);
/// @brief `count` bytes from the cryptographically secure random source; throws std::runtime_error
/// when the source fails (secrets must never come from a weaker one).
std::string random_bytes(std::size_t count);
/// @brief `digits` lower-case hexadecimal digits from the cryptographically secure random source.
std::string random_hex(std::size_t digits);

}  // namespace quillet
