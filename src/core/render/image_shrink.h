#pragma once
// Re-encoding large embedded pictures so saved documents stay small. The picture library stays
// inside the .cpp file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

struct ShrinkRule {
  std::size_t keep_up_to_bytes = 204800;  // pictures this small are never re-encoded
  int max_long_side = 1024;
  int jpeg_quality = 80;
};

/// @brief A re-encoded picture.
struct EncodedPicture {
  std::string bytes;
  std::string media_type;  // "image/png" or "image/jpeg"
  int width = 0;
  int height = 0;
};

/// @brief Scales the picture so its longer side is at most the rule's limit and encodes it as PNG
/// (when it has transparency) or JPEG. Nothing when it cannot be decoded or the result is not
/// smaller than `bytes`.
std::optional<EncodedPicture> shrink_picture(std::string_view bytes, const ShrinkRule& rule = {});

/// @brief A "data:...;base64," address with its picture shrunk, or the address unchanged when it is
/// small enough, not Base64, not a picture, or not made smaller by re-encoding.
std::string shrink_data_uri(const std::string& data_uri, const ShrinkRule& rule = {});

/// @brief A decoded picture: its own size and its pixels (premultiplied ARGB, 32 bits, row after
/// row), possibly scaled down.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  int pixel_width = 0;
  int pixel_height = 0;
  std::vector<std::uint32_t> argb;
};

/// @brief Decodes a picture, scaling its pixels so the longer side is at most `max_long_side`.
/// Nothing when it cannot be decoded or declares an unreasonably large canvas.
std::optional<DecodedPicture> decode_picture(std::string_view bytes, int max_long_side);

/// @brief Width and height of an encoded picture (0, 0 when it cannot be read). For tests and checks.
std::pair<int, int> picture_size(std::string_view bytes);

}  // namespace quillet
