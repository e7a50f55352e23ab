#pragma once
// Markers inside a message's text that stand for things kept beside it:
//   [[QUILLET_CODE_BLOCK_N]]   the N-th code block (N counts from 0)
//   [[QUILLET_IMAGE_N]]        the N-th image block
//   [[QUILLET_IMGCAP:CAPTION]] an image caption (CAPTION has no "]")
//   [[QUILLET_PRODUCTS:B]]     product cards, B = Base64 of a UTF-8 JSON list
//   [[QUILLET_CHART:B]]        a bar chart, B = Base64 of a UTF-8 JSON object
// The helpers here expand them into text; the HTML renderer reuses the scanning and payload parts.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"

namespace quillet {

enum class MarkerKind { code_block, image, caption, products, chart };

/// @brief One marker found in a text: its byte range and its argument (the index digits, the
/// caption or the Base64 payload, as written).
struct MarkerMatch {
  MarkerKind kind;
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the closing "]]"
  std::string_view argument;
  /// @brief The index of a code or image marker; absent for the other kinds and for an index too
  /// large to represent (which is out of range anyway).
  std::optional<std::size_t> index() const;
};

/// @brief Every marker of `kind` in `text`, in order, not overlapping.
std::vector<MarkerMatch> find_markers(std::string_view text, MarkerKind kind);
bool contains_marker(std::string_view text, MarkerKind kind);
/// @brief Replaces each marker of `kind` by what `replacement` answers; nothing keeps the marker.
std::string replace_markers(std::string_view text, MarkerKind kind,
                            const std::function<std::optional<std::string>(const MarkerMatch&)>& replacement);

enum class CodeMarkerStyle { plain, fenced };
enum class ImageMarkerMode { embed, link, mark };

/// @brief alt (else title), trimmed, "]" removed, CR/LF as spaces, trimmed again.
std::string image_label(const ImageBlock& block);
/// @brief "[画像: {title or alt}]", or "[画像]" when both are blank.
std::string image_mark(const ImageBlock& block);
/// @brief data_uri, else src; empty when neither is set.
std::string image_source(const ImageBlock& block);

/// @brief Code markers by the block body (plain) or a fenced block with blank lines around it (the
/// fence longer than any run of backticks in the body, the language after the opening one).
/// Without any code block the markers stay; an index out of range is removed.
std::string substitute_code_markers(std::string_view text, const std::vector<CodeBlock>& blocks, CodeMarkerStyle style);
/// @brief Image markers as an embedded Markdown picture, a Markdown link or the image mark.
/// Without any image block the markers stay; an index out of range is removed.
std::string substitute_image_markers(std::string_view text, const std::vector<ImageBlock>& blocks,
                                     ImageMarkerMode mode);
/// @brief A caption as Markdown emphasis ("*caption*"); an empty caption is removed.
std::string substitute_caption_markers_text(std::string_view text);
/// @brief Product markers as one line per product (name / price / comment or shop / rating).
std::string substitute_product_markers_text(std::string_view text);
/// @brief Chart markers as title, description and a Markdown table.
std::string substitute_chart_markers_text(std::string_view text);

/// @brief The message text with code markers in `code_style`, image markers in `image_mode` (when
/// given) and captions as text.
std::string message_text(const Message& message, CodeMarkerStyle code_style, std::optional<ImageMarkerMode> image_mode);

/// @brief Base64, then UTF-8, then JSON; null when any step fails.
Json decode_marker_payload(std::string_view base64);
/// @brief The product list of a payload; an empty list for anything but a list.
Json decode_products_payload(std::string_view base64);
/// @brief The chart specification of a payload; an empty object for anything but an object.
Json decode_chart_payload(std::string_view base64);

/// @brief A JSON value as shown to the reader: strings as they are, whole numbers without a
/// decimal part, other numbers in their shortest form, null as "", anything else as JSON.
std::string json_display_text(const Json& value);
/// @brief The text lines of a product list (items that are not objects are skipped).
std::string products_as_text(const Json& items);
/// @brief A chart specification as text; "" when it has no categories or no series.
std::string chart_as_text(const Json& chart);

}  // namespace quillet
