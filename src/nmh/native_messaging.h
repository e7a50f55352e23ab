#pragma once
// The browser's native-messaging framing: each message is a 4-byte length in little-endian byte
// order followed by that many bytes of UTF-8 JSON, in both directions.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace quillet::nmh {

/// The largest message either side may send; the browser itself refuses larger answers.
constexpr std::uint32_t kMaxMessageBytes = 1024 * 1024;

enum class ReadStatus {
  ok,
  end_of_input,  // the browser closed the pipe between messages
  truncated,     // the pipe ended inside a length prefix or a body
  too_large,     // the length prefix exceeds the limit; the body is not read
  invalid_utf8,  // the body is not UTF-8 text
};

struct ReadResult {
  ReadStatus status = ReadStatus::end_of_input;
  std::string body;
};

/// @brief Reads one framed message.
ReadResult read_message(std::istream& in, std::uint32_t max_bytes = kMaxMessageBytes);

/// @brief Writes one framed message and flushes; false when `body` exceeds the limit or the write fails.
bool write_message(std::ostream& out, const std::string& body, std::uint32_t max_bytes = kMaxMessageBytes);

}  // namespace quillet::nmh
