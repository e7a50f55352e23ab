/*
 * Decodes pictures with Qt, limits their longer side, and hands them back re-encoded as PNG or
 * JPEG or as raw pixels. shrink_data_uri unwraps the Base64, leaves pictures within the byte limit
 * alone and passes the others to shrink_picture. Both shrink_picture and decode_picture go through
 * decode, which holds the canvas limit, and fitted_size, which picks the target size. No state is
 * kept between calls. Failure shows as an empty optional, or as the unchanged address from
 * shrink_data_uri.
 */
#include "core/render/image_shrink.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <limits>

#include "common/base64.h"
#include "common/text.h"
#include "core/log/logger.h"

namespace quillet {

namespace {

// A small file can declare an enormous canvas; refuse to allocate for more than this.
constexpr qint64 kMaxDecodedPixels = 100'000'000;

// The array refers to the caller's bytes without copying them, so they must outlive it and the
// buffer opened on it.
QByteArray as_qbytes(std::string_view bytes) {
  return QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
}

std::optional<QImage> decode(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  QByteArray data = as_qbytes(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize declared = reader.size();
  // The declared size is tested before read() allocates the pixels. The product is taken in 64
  // bits because 50000 x 50000 would already overflow an int.
  if (declared.isValid() && static_cast<qint64>(declared.width()) * declared.height() > kMaxDecodedPixels)
    return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

std::optional<std::string> encode(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return std::nullopt;
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

// Never enlarges. With a limit of 1024, 4000 x 3000 becomes 1024 x 768; 5000 x 2 becomes 1024 x 1,
// because the short side would otherwise round down to 0.
QSize fitted_size(QSize size, int max_long_side) {
  const int long_side = std::max(size.width(), size.height());
  if (long_side <= max_long_side) return size;
  const auto scale = [&](int side) {
    return std::max(1, static_cast<int>(static_cast<qint64>(side) * max_long_side / long_side));
  };
  return {scale(size.width()), scale(size.height())};
}

}  // namespace

std::optional<EncodedPicture> shrink_picture(std::string_view bytes, const ShrinkRule& rule) {
  auto image = decode(bytes);
  if (!image) return std::nullopt;
  const QSize target = fitted_size(image->size(), rule.max_long_side);
  if (target != image->size()) *image = image->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  EncodedPicture picture;
  std::optional<std::string> encoded;
  // hasAlphaChannel() also answers for palettes with a transparent entry.
  if (image->hasAlphaChannel()) {
    encoded = encode(*image, "png", 0);  // quality 0 = strongest compression
    picture.media_type = "image/png";
  } else {
    encoded = encode(image->convertToFormat(QImage::Format_RGB888), "jpeg", rule.jpeg_quality);
    picture.media_type = "image/jpeg";
  }
  // An equal size counts as no gain. The scaled picture is then dropped as well, so the caller
  // stays with the original at its full dimensions.
  if (!encoded || encoded->size() >= bytes.size()) return std::nullopt;
  picture.bytes = std::move(*encoded);
  picture.width = image->width();
  picture.height = image->height();
  return picture;
}

std::string shrink_data_uri(const std::string& data_uri, const ShrinkRule& rule) {
  if (!starts_with(data_uri, "data:")) return data_uri;
  const std::size_t marker = data_uri.find(";base64,");
  if (marker == std::string::npos) return data_uri;
  try {
    const auto bytes = base64_decode(std::string_view(data_uri).substr(marker + 8));
    // The limit applies to the decoded bytes, not to the longer Base64 text: 204800 bytes take
    // 273068 characters there.
    if (!bytes || bytes->size() <= rule.keep_up_to_bytes) return data_uri;
    const auto picture = shrink_picture(*bytes, rule);
    if (!picture) return data_uri;
    // The media type comes from the new encoding, since a PNG without transparency turns into a
    // JPEG here.
    return "data:" + picture->media_type + ";base64," + base64_encode(picture->bytes);
  } catch (...) {
    log_swallowed_exception("image shrink failed");
    return data_uri;
  }
}

std::optional<DecodedPicture> decode_picture(std::string_view bytes, int max_long_side) {
  try {
    auto image = decode(bytes);
    if (!image || image->width() <= 0 || image->height() <= 0) return std::nullopt;
    DecodedPicture picture;
    // The picture's own size is recorded before scaling: 4000 x 3000 with a limit of 1024 gives
    // width 4000 but pixel_width 1024.
    picture.width = image->width();
    picture.height = image->height();
    const QSize target = fitted_size(image->size(), max_long_side);
    if (target != image->size()) *image = image->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // This format stores each pixel as one 32-bit value, which the cast in the row loop relies on.
    const QImage pixels = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    picture.pixel_width = pixels.width();
    picture.pixel_height = pixels.height();
    picture.argb.resize(static_cast<std::size_t>(pixels.width()) * pixels.height());
    for (int row = 0; row < pixels.height(); ++row) {
      const auto* line = reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(row));
      std::copy(line, line + pixels.width(), picture.argb.begin() + static_cast<std::ptrdiff_t>(row) * pixels.width());
    }
    return picture;
  } catch (...) {
    log_swallowed_exception("picture decode failed");
    return std::nullopt;
  }
}

std::pair<int, int> picture_size(std::string_view bytes) {
  QByteArray data = as_qbytes(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  return size.isValid() ? std::pair{size.width(), size.height()} : std::pair{0, 0};
}

}  // namespace quillet
