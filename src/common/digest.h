#pragma once
// Content digests and random identifiers (OpenSSL libcrypto underneath).
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

/// @brief The 64 lower-case hexadecimal digits of SHA-256 over `bytes`.
std::string sha256_hex(std::string_view bytes);
/// @brief `digits` lower-case hexadecimal digits from the cryptographically secure random source.
std::string random_hex(std::size_t digits);

}  // namespace quillet
