#pragma once
// Pictures of crash-buffer records: data URIs stored once per content, named by SHA-256.
#include <optional>
#include <string>
#include <string_view>

namespace quillet::crash_buffer_images {

/// @brief Recognises a data URI already seen without decoding or hashing it: its length, its
/// first and last 64 characters and a fast fingerprint of the whole text (pictures of equal
/// size that differ only in the middle, such as charts, must not share a key).
std::string cheap_key(std::string_view data_uri);

struct DecodedDataUri {
  std::string media_type;  // lower case, parameters removed; may be empty
  std::string bytes;
};
/// @brief "data:", an optional media type, ";base64," and the data (decoded leniently).
std::optional<DecodedDataUri> decode_data_uri(std::string_view data_uri);

/// @brief The file extension for a media type: png, jpg, gif, webp, svg, bmp, else bin.
std::string extension_for_media_type(std::string_view media_type);
/// @brief The media type for a stored picture's name, by its extension.
std::string media_type_for_ref(std::string_view img_ref);
/// @brief True for a name the buffer gives its pictures: 64 lower-case hexadecimal digits, a dot
/// and a short lower-case extension. Anything else (paths, "..") never names a stored picture.
bool is_stored_image_name(std::string_view img_ref);

}  // namespace quillet::crash_buffer_images
