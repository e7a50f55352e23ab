/*
 * Finds the bracketed markers in a message's text and swaps them for readable text. find_markers
 * scans, replace_markers rebuilds the text around the matches, and each substitute function
 * supplies a callback that looks up a block by index, trims a caption or decodes a Base64 JSON
 * payload. message_text chains code, images and captions and leaves product and chart markers to
 * its caller. Broken payloads become empty values, which render as empty text. A MarkerMatch only
 * views the scanned text, which must outlive it.
 */
#include "core/render/markers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/base64.h"
#include "common/json_reader.h"
#include "common/text.h"

namespace quillet {

namespace {

constexpr std::string_view kMarkerStart = "[[QUILLET_";
constexpr std::string_view kMarkerEnd = "]]";

// The prefix includes its closing "_" or ":", so the argument starts right after it.
std::string_view kind_prefix(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::code_block:
      return "CODE_BLOCK_";
    case MarkerKind::image:
      return "IMAGE_";
    case MarkerKind::caption:
      return "IMGCAP:";
    case MarkerKind::products:
      return "PRODUCTS:";
    case MarkerKind::chart:
      return "CHART:";
  }
  return "";
}

// Plain comparisons accept negative char values, which UTF-8 bytes can have where char is signed;
// std::isdigit does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '/' || c == '=';
}

// Length of the argument that starts at `text[0]`, or nothing when no well-formed marker body follows.
std::optional<std::size_t> argument_length(std::string_view text, MarkerKind kind) {
  std::size_t n = 0;
  switch (kind) {
    case MarkerKind::code_block:
    case MarkerKind::image:
      while (n < text.size() && is_digit(text[n])) ++n;
      // An index needs at least one digit. The other kinds may have an empty argument, so
      // "[[QUILLET_IMGCAP:]]" is a valid match.
      if (n == 0) return std::nullopt;
      break;
    // Stops at the first "]", which must then begin the closing "]]": "a]b]]" is therefore not a
    // caption argument.
    case MarkerKind::caption:
      while (n < text.size() && text[n] != ']') ++n;
      break;
    case MarkerKind::products:
    case MarkerKind::chart:
      while (n < text.size() && is_base64_char(text[n])) ++n;
      break;
  }
  // At the end of the text substr gives a shorter piece, so a cut-off marker fails the comparison.
  if (text.substr(n, kMarkerEnd.size()) != kMarkerEnd) return std::nullopt;
  return n;
}

std::string collapse_line_breaks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string json_text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return "";
  return json_display_text(*it);
}

std::string shortest_number_text(double value) {
  if (!std::isfinite(value)) return value > 0 ? "inf" : (value < 0 ? "-inf" : "nan");
  // Below 1e300 the fixed form has at most 300 digits and a sign, which fits the 400-character
  // buffer. Larger values take the shortest form, such as "1e+300".
  if (value == std::floor(value) && std::fabs(value) < 1e300) {
    // The bound keeps the cast within long long, outside which it would be undefined. 2.0 becomes
    // "2", while 1e20 is written out in full by the branch below.
    if (std::fabs(value) < 9.0e15) return std::to_string(static_cast<long long>(value));
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    if (ec == std::errc()) return std::string(buffer, end);
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::optional<std::size_t> MarkerMatch::index() const {
  if (kind != MarkerKind::code_block && kind != MarkerKind::image) return std::nullopt;
  std::size_t value = 0;
  auto [ptr, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  // Rejects an index that overflows as well as one followed by other characters. Leading zeros are
  // accepted: "007" gives 7.
  if (ec != std::errc() || ptr != argument.data() + argument.size()) return std::nullopt;
  return value;
}

std::vector<MarkerMatch> find_markers(std::string_view text, MarkerKind kind) {
  std::vector<MarkerMatch> found;
  const std::string_view prefix = kind_prefix(kind);
  std::size_t pos = 0;
  while ((pos = text.find(kMarkerStart, pos)) != std::string_view::npos) {
    const std::size_t arg_begin = pos + kMarkerStart.size() + prefix.size();
    if (text.substr(pos + kMarkerStart.size(), prefix.size()) == prefix) {
      // The prefix match proves that arg_begin is within the text; without it, substr could throw
      // near the end.
      if (auto length = argument_length(text.substr(arg_begin), kind)) {
        const std::size_t end = arg_begin + *length + kMarkerEnd.size();
        found.push_back({kind, pos, end, text.substr(arg_begin, *length)});
        pos = end;
        continue;
      }
    }
    // After a failed match the search moves on by one character only, so in
    // "[[QUILLET_IMAGE_[[QUILLET_IMAGE_3]]" the second, complete marker is still found.
    ++pos;
  }
  return found;
}

bool contains_marker(std::string_view text, MarkerKind kind) {
  return text.find(kMarkerStart) != std::string_view::npos && !find_markers(text, kind).empty();
}

std::string replace_markers(std::string_view text, MarkerKind kind,
                            const std::function<std::optional<std::string>(const MarkerMatch&)>& replacement) {
  if (text.find(kMarkerStart) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // The matches come from the original text, so a marker of the same kind inside a replacement is
  // not expanded again.
  for (const MarkerMatch& match : find_markers(text, kind)) {
    out.append(text.substr(copied, match.begin - copied));
    // An empty string removes the marker, whereas an empty optional puts it back as written.
    if (auto value = replacement(match))
      out += *value;
    else
      out.append(text.substr(match.begin, match.end - match.begin));
    copied = match.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string image_label(const ImageBlock& block) {
  std::string label = trim(block.alt.empty() ? block.title : block.alt);
  // A "]" could end the label of a Markdown link early. An alt of "a]" followed by a line break
  // and "b" becomes "a b".
  label = replace_all(std::move(label), "]", "");
  return trim(collapse_line_breaks(std::move(label)));
}

std::string image_mark(const ImageBlock& block) {
  // The title wins over the alt here, the reverse of image_label: title "Fig" with alt "chart"
  // gives "[画像: Fig]" but the label "chart".
  const std::string name = trim(collapse_line_breaks(trim(block.title.empty() ? block.alt : block.title)));
  return name.empty() ? "[画像]" : "[画像: " + name + "]";
}

std::string image_source(const ImageBlock& block) { return block.data_uri.empty() ? block.src : block.data_uri; }

namespace {

// A fence longer than every run of backticks in the body, so that a body quoting a fenced block
// (a Markdown lesson, a README) cannot close it early.
std::string fence_for(std::string_view body) {
  std::size_t longest = 0;
  for (std::size_t at = body.find('`'); at != std::string_view::npos; at = body.find('`', at)) {
    // When a run reaches the end of the body the search answers npos; min turns that into the
    // body's size, which also ends the loop.
    const std::size_t end = std::min(body.find_first_not_of('`', at), body.size());
    longest = std::max(longest, end - at);
    at = end;
  }
  // A body with a run of three backticks gets a fence of four; one without backticks gets the
  // usual three.
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// The language word after the opening fence: no backticks and no line breaks, which would end
// the fence line or make it no fence at all.
std::string fence_language(std::string_view lang) {
  std::string out;
  for (char c : lang)
    if (c != '`' && c != '\n' && c != '\r') out += c;
  return trim(out);
}

}  // namespace

std::string substitute_code_markers(std::string_view text, const std::vector<CodeBlock>& blocks,
                                    CodeMarkerStyle style) {
  if (blocks.empty()) return std::string(text);
  return replace_markers(text, MarkerKind::code_block, [&](const MarkerMatch& m) -> std::optional<std::string> {
    const auto index = m.index();
    if (!index || *index >= blocks.size()) return std::string();
    const CodeBlock& block = blocks[*index];
    if (style == CodeMarkerStyle::plain) return block.body;
    const std::string fence = fence_for(block.body);
    // A fence must stand on its own line, even when the marker sat in the middle of a sentence.
    // The LF after the body keeps the closing fence off its last line.
    return "\n\n" + fence + fence_language(block.lang) + "\n" + block.body + "\n" + fence + "\n\n";
  });
}

std::string substitute_image_markers(std::string_view text, const std::vector<ImageBlock>& blocks,
                                     ImageMarkerMode mode) {
  if (blocks.empty()) return std::string(text);
  return replace_markers(text, MarkerKind::image, [&](const MarkerMatch& m) -> std::optional<std::string> {
    const auto index = m.index();
    if (!index || *index >= blocks.size()) return std::string();
    const ImageBlock& block = blocks[*index];
    switch (mode) {
      case ImageMarkerMode::embed: {
        const std::string source = image_source(block);
        if (source.empty()) return image_mark(block);
        const std::string picture = "![" + image_label(block) + "](" + source + ")";
        // An inline picture stays within its sentence; others become paragraphs of their own.
        return block.inline_ ? picture : "\n\n" + picture + "\n\n";
      }
      case ImageMarkerMode::link: {
        // Links use src alone, never data_uri, so a picture that has only embedded data shows as a
        // mark.
        if (block.inline_ || block.src.empty()) return image_mark(block);
        std::string label = image_label(block);
        // With an empty label the link would have no visible text.
        if (label.empty()) label = "画像";
        return "[" + label + "](" + block.src + ")";
      }
      case ImageMarkerMode::mark:
        return image_mark(block);
    }
    return std::string();
  });
}

std::string substitute_caption_markers_text(std::string_view text) {
  return replace_markers(text, MarkerKind::caption, [](const MarkerMatch& m) -> std::optional<std::string> {
    // Trimmed first, because Markdown does not read an asterisk followed by a space as the start
    // of emphasis.
    const std::string caption = trim(m.argument);
    return caption.empty() ? std::string() : "*" + caption + "*";
  });
}

std::string substitute_product_markers_text(std::string_view text) {
  return replace_markers(text, MarkerKind::products, [](const MarkerMatch& m) -> std::optional<std::string> {
    return products_as_text(decode_products_payload(m.argument));
  });
}

std::string substitute_chart_markers_text(std::string_view text) {
  return replace_markers(text, MarkerKind::chart, [](const MarkerMatch& m) -> std::optional<std::string> {
    return chart_as_text(decode_chart_payload(m.argument));
  });
}

std::string message_text(const Message& message, CodeMarkerStyle code_style,
                         std::optional<ImageMarkerMode> image_mode) {
  std::string text = substitute_code_markers(message.text, message.code_blocks, code_style);
  // Without a mode the image markers stay in the text for the caller to handle.
  if (image_mode) text = substitute_image_markers(text, message.image_blocks, *image_mode);
  return substitute_caption_markers_text(text);
}

Json decode_marker_payload(std::string_view base64) {
  const auto bytes = base64_decode(base64);
  if (!bytes || !is_valid_utf8(*bytes)) return nullptr;
  return read_json_bounded(*bytes).value;  // null when broken or beyond the caps
}

Json decode_products_payload(std::string_view base64) {
  Json value = decode_marker_payload(base64);
  // Callers can loop over the result without a type check, since a broken payload arrives here as
  // null and leaves as an empty list.
  return value.is_array() ? value : Json::array();
}

Json decode_chart_payload(std::string_view base64) {
  Json value = decode_marker_payload(base64);
  return value.is_object() ? value : Json::object();
}

std::string json_display_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  // Integers are not passed through double, which would lose digits above 2^53.
  if (value.is_number_integer()) return value.dump();
  // Makes 2.0 read "2", where dump() would write "2.0".
  if (value.is_number_float()) return shortest_number_text(value.get<double>());
  return value.dump();
}

// Joins the filled fields of each item with " / ". An item with t "Lamp", p "$20" and r 4.5 gives
// "Lamp / $20 / ★4.5"; if its k is "hero" and n is 12, the end becomes "★4.5 (12)". Without a k
// the item counts as "carousel", which shows c, whereas "hero" shows m.
std::string products_as_text(const Json& items) {
  if (!items.is_array()) return "";
  std::vector<std::string> lines;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    std::string kind = json_text_field(item, "k");
    if (kind.empty()) kind = "carousel";
    std::vector<std::string> parts;
    // Empty values are left out, so a missing field leaves no doubled separator.
    auto add = [&parts](std::string value) {
      if (!value.empty()) parts.push_back(std::move(value));
    };
    add(json_text_field(item, "t"));
    add(json_text_field(item, "p"));
    if (kind == "carousel") add(trim(json_text_field(item, "c")));
    if (kind == "hero") add(json_text_field(item, "m"));
    const std::string rating = json_text_field(item, "r");
    if (!rating.empty()) {
      std::string shown = "★" + rating;
      const std::string reviews = json_text_field(item, "n");
      if (kind == "hero" && !reviews.empty()) shown += " (" + reviews + ")";
      parts.push_back(std::move(shown));
    }
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? " / " : "") + parts[i];
    if (!trim(line).empty()) lines.push_back(std::move(line));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Writes one column per series and one row per category. Categories A and B with a series "x"
// holding only the value 1 give the header "| 項目 | x |", then "| A | 1 |" and a row for B with an
// empty cell.
std::string chart_as_text(const Json& chart) {
  if (!chart.is_object()) return "";
  const Json cats = chart.value("cats", Json::array());
  const Json series = chart.value("series", Json::array());
  // Without categories or series even a title and description are dropped.
  if (!cats.is_array() || !series.is_array() || cats.empty() || series.empty()) return "";

  auto row = [](const std::vector<std::string>& cells) {
    std::string line = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? " | " : "") + cells[i];
    return line + " |";
  };

  std::vector<std::string> lines;
  const std::string title = json_text_field(chart, "title");
  const std::string description = json_text_field(chart, "description");
  if (!title.empty()) lines.push_back(title);
  if (!description.empty()) lines.push_back(description);
  // The blank line separates the title and description from the table.
  if (!lines.empty()) lines.emplace_back();

  std::vector<std::string> header{"項目"};
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::string label = series[s].is_object() ? json_text_field(series[s], "label") : "";
    // The number is the position among all series, counted from 1, so an unnamed second series is
    // "値2" even when the first has a label.
    header.push_back(label.empty() ? "値" + std::to_string(s + 1) : label);
  }
  lines.push_back(row(header));
  std::string separator = "|";
  // Markdown recognizes the table only if this row has as many cells as the header.
  for (std::size_t c = 0; c < header.size(); ++c) separator += "---|";
  lines.push_back(separator);

  for (std::size_t i = 0; i < cats.size(); ++i) {
    std::vector<std::string> cells{json_display_text(cats[i])};
    for (const Json& one : series) {
      // value() throws on anything but an object, so other entries are given an empty list and
      // still fill their column.
      const Json values = one.is_object() ? one.value("values", Json::array()) : Json::array();
      // A series shorter than the categories yields empty cells, which keeps the columns aligned;
      // values beyond the last category are ignored.
      cells.push_back(values.is_array() && i < values.size() ? json_display_text(values[i]) : "");
    }
    lines.push_back(row(cells));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace quillet
