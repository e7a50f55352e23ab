/*
 * Turns picture data URIs into a media type and bytes, and converts between media types and file
 * extensions, so that a picture can be stored under a name and be given its type back later. Both
 * lookups read the same table in opposite directions, which keeps the extension written and the
 * type restored in step. Nothing here touches the disk or keeps state between calls.
 */
#include "core/save/crash_buffer/buffer_images.h"

#include <functional>

#include "common/base64.h"
#include "common/text.h"

namespace quillet::crash_buffer_images {

namespace {
constexpr std::size_t key_edge = 64;
}

std::string cheap_key(std::string_view data_uri) {
  // Text shorter than 64 characters is taken whole: with 10 characters the edge is 10, both slices
  // are the full text, and the offset of the second is 0 instead of wrapping below zero.
  const std::size_t edge = std::min(key_edge, data_uri.size());
  std::string key = std::to_string(data_uri.size());
  key.append(":").append(data_uri.substr(0, edge)).append(":").append(data_uri.substr(data_uri.size() - edge));
  key.append(":").append(std::to_string(std::hash<std::string_view>{}(data_uri)));
  return key;
}

std::optional<DecodedDataUri> decode_data_uri(std::string_view data_uri) {
  constexpr std::string_view scheme = "data:";
  constexpr std::string_view marker = ";base64,";
  if (data_uri.size() < scheme.size() || ascii_lower(data_uri.substr(0, scheme.size())) != scheme) return std::nullopt;
  const std::size_t at = data_uri.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string media_type = ascii_lower(trim(data_uri.substr(scheme.size(), at - scheme.size())));
  // Parameters are cut at the first semicolon: "data:image/PNG;name=x;base64,..." arrives here as
  // "image/png;name=x" and leaves as "image/png".
  if (const std::size_t semi = media_type.find(';'); semi != std::string::npos)
    media_type = trim(media_type.substr(0, semi));
  auto bytes = base64_decode_lenient(data_uri.substr(at + marker.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  return DecodedDataUri{std::move(media_type), std::move(*bytes)};
}

namespace {
struct PictureKind {
  std::string_view extension;
  std::string_view media_type;
};
constexpr PictureKind picture_kinds[] = {{"png", "image/png"},   {"jpg", "image/jpeg"},    {"gif", "image/gif"},
                                         {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"bmp", "image/bmp"}};
}  // namespace

std::string extension_for_media_type(std::string_view media_type) {
  std::string type = ascii_lower(trim(media_type));
  if (type == "image/jpg") type = "image/jpeg";
  for (const auto& kind : picture_kinds)
    if (kind.media_type == type) return std::string(kind.extension);
  return "bin";
}

std::string media_type_for_ref(std::string_view img_ref) {
  const std::size_t dot = img_ref.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : ascii_lower(img_ref.substr(dot + 1));
  if (ext == "jpeg") ext = "jpg";
  for (const auto& kind : picture_kinds)
    if (kind.extension == ext) return std::string(kind.media_type);
  return "application/octet-stream";
}

bool is_stored_image_name(std::string_view img_ref) {
  constexpr std::size_t digest_digits = 64;
  // Lengths 66 to 73 pass: 64 digits, the dot at index 64, and an extension of 1 to 8 characters.
  if (img_ref.size() < digest_digits + 2 || img_ref.size() > digest_digits + 1 + 8 || img_ref[digest_digits] != '.')
    return false;
  for (std::size_t i = 0; i < img_ref.size(); ++i) {
    const char c = img_ref[i];
    if (i == digest_digits) continue;
    const bool digit_or_lower = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!digit_or_lower || (i < digest_digits && c > 'f')) return false;
  }
  return true;
}

}  // namespace quillet::crash_buffer_images
