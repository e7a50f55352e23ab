/*
 * Carries JSON text over a byte stream as a length prefix plus a body, and computes the prefix
 * with shifts so that the machine's own byte order plays no part.
 */
#include "nmh/native_messaging.h"

#include <array>

#include "common/text.h"

namespace quillet::nmh {

ReadResult read_message(std::istream& in, std::uint32_t max_bytes) {
  ReadResult result;
  std::array<unsigned char, 4> prefix{};
  in.read(reinterpret_cast<char*>(prefix.data()), prefix.size());
  // No byte at all leaves the default status, end_of_input; one to three bytes are a cut prefix
  // and count as truncated.
  if (in.gcount() == 0) return result;
  if (in.gcount() != static_cast<std::streamsize>(prefix.size())) {
    result.status = ReadStatus::truncated;
    return result;
  }
  // Lowest byte first: 2C 01 00 00 gives 44 + 1 * 256 = 300.
  const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                               static_cast<std::uint32_t>(prefix[2]) << 16 |
                               static_cast<std::uint32_t>(prefix[3]) << 24;
  // Tested before the resize, so an oversized prefix allocates nothing. The body stays in the
  // stream, which is then no longer at the start of a frame.
  if (length > max_bytes) {
    result.status = ReadStatus::too_large;
    return result;
  }
  result.body.resize(length);
  in.read(result.body.data(), length);
  if (in.gcount() != static_cast<std::streamsize>(length)) {
    result.status = ReadStatus::truncated;
    result.body.clear();
    return result;
  }
  result.status = is_valid_utf8(result.body) ? ReadStatus::ok : ReadStatus::invalid_utf8;
  return result;
}

bool write_message(std::ostream& out, const std::string& body, std::uint32_t max_bytes) {
  // Refused before the prefix goes out, so the reader never gets a length without its body.
  if (body.size() > max_bytes) return false;
  const auto length = static_cast<std::uint32_t>(body.size());
  const std::array<char, 4> prefix{static_cast<char>(length & 0xff), static_cast<char>(length >> 8 & 0xff),
                                   static_cast<char>(length >> 16 & 0xff), static_cast<char>(length >> 24 & 0xff)};
  out.write(prefix.data(), prefix.size());
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace quillet::nmh
