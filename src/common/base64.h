#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/").
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

std::string base64_encode(std::string_view bytes);
/// @brief Decodes standard Base64. Padding may be omitted; any character outside the alphabet,
/// a "=" before the end or an impossible length gives nothing.
std::optional<std::string> base64_decode(std::string_view text);
/// @brief Lenient decoding for data the program only keeps: characters outside the alphabet
/// (white space, line breaks) are skipped, the URL-safe "-" and "_" are accepted, decoding stops
/// at the first "=". Absent when a lone trailing character cannot form a byte.
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace quillet
