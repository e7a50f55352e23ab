/*
 * Builds node trees for code blocks, picture paragraphs, product cards and bar charts out of
 * message blocks and loosely shaped JSON. Strings from outside go through `clean_text` before they
 * enter a node, and picture addresses must also pass `is_web_address` or
 * `is_picture_data_address`. `products_nodes` and `chart_nodes` drop or default what has the wrong
 * shape instead of failing, and answer an empty fragment when nothing can be drawn. The class
 * names written here matter beyond styling: the tree passes recognise finished blocks by the
 * prefixes `quillet-prod` and `quillet-chart`, and leave them alone.
 */
#include "core/render/html/html_blocks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "common/text.h"
#include "core/render/markers.h"
#include "core/render/shopping_site.h"

namespace quillet::html {

namespace {

// Indexed by series number modulo the size, so a seventh series gets the first colour again. Bars
// and legend swatches must use the same index to match.
constexpr std::array<const char*, 6> kChartColours{"#6ab0f3", "#f0a868", "#7bc97b", "#d98ec6", "#8d8df0", "#e57373"};

// Tab, LF, FF and CR are the C0 controls that pass. The last test ignores the lowest bit and the
// plane, so it catches the final two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, just
// as for 0xFFFE itself.
bool is_forbidden_code_point(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r' && c != '\f';
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  return (c & 0xFFFE) == 0xFFFE;
}

// True when the text is not well-formed UTF-8 or holds a code point `clean_text` replaces; one
// pass, as most texts need nothing.
bool needs_cleaning(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // ASCII is decided here without decoding. The range test comes first so that ordinary
      // letters cost two comparisons and no call.
      if ((byte < 0x20 || byte == 0x7F) && is_forbidden_code_point(byte)) return true;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = utf8_decode_at(text, i, cp);
    // A length of 0 has to end the scan here: adding it to `i` would repeat the same byte for
    // ever.
    if (length == 0 || is_forbidden_code_point(cp)) return true;
    i += length;
  }
  return false;
}

// A missing key and an empty value both come back as "", so callers need one emptiness test to
// leave out an element.
std::string field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : json_display_text(*it);
}

// Works on bytes, not characters, so each byte of a UTF-8 sequence gets its own escape: "é" (C3
// A9) becomes "%C3%A9" and a space "%20". The slash stays as it is.
std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The conversion to unsigned matters: with a signed `char`, a byte from 0x80 up would be
    // negative and `c >> 4` would index outside `kHex`.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Every text and attribute value cleaned here, as the page may not hold some characters.
Node text(std::string_view plain) { return Node::plain_text(clean_text(plain)); }

Node div(std::string cls, std::vector<Node> children) {
  return Node::element("div", {{"class", std::move(cls)}}, std::move(children));
}

// An element with a class and the given children, moved in (an initializer list would copy them).
template <typename... Children>
Node with_class(const char* tag, std::string cls, Children... children) {
  Node node = Node::element(tag, {{"class", std::move(cls)}});
  // Reserving the exact count first keeps the list from growing, and moving nodes about, while the
  // pack is pushed.
  node.children.reserve(sizeof...(children));
  (node.children.push_back(std::move(children)), ...);
  return node;
}

// An address that is neither http(s) nor a data: picture adds nothing, so the card is then shown
// without a picture.
void add_picture(std::vector<Node>& out, const Json& item) {
  const std::string address = field(item, "img");
  if (address.empty() || !(is_web_address(address) || is_picture_data_address(address))) return;
  out.push_back(Node::element("img", {{"src", clean_text(address)}, {"alt", clean_text(field(item, "t"))}}));
}

// Appends the fields in display order and skips empty ones. `kind` picks the extras: a carousel
// card shows the comment "c", a hero shows the shop "m", and a "block" shows neither.
void add_fields(std::vector<Node>& out, const Json& item, std::string_view kind) {
  if (const auto name = field(item, "t"); !name.empty())
    out.push_back(with_class("div", "quillet-prod-name", text(name)));
  if (const auto price = field(item, "p"); !price.empty())
    out.push_back(with_class("div", "quillet-prod-price", text(price)));
  if (kind == "carousel") {
    if (const auto comment = trim(field(item, "c")); !comment.empty())
      out.push_back(with_class("div", "quillet-prod-desc", text(comment)));
  } else if (kind == "hero") {
    if (const auto shop = field(item, "m"); !shop.empty())
      out.push_back(with_class("div", "quillet-prod-shop", text(shop)));
  }
  if (const auto rating = field(item, "r"); !rating.empty()) {
    // With rating "4.5" and "120" in "n", a hero reads "★4.5 (120)" and other kinds read "★4.5".
    // Without a rating the review count is not shown at all.
    std::string shown = "★" + rating;
    const std::string reviews = field(item, "n");
    if (kind == "hero" && !reviews.empty()) shown += " (" + reviews + ")";
    out.push_back(with_class("div", "quillet-prod-rating", text(shown)));
  }
}

// A card or hero: a link to the shopping search when there is a query, else a plain box.
Node product_box(const Json& item, const std::string& classes, std::vector<Node> inner) {
  // The item's own query wins, and its name stands in when there is none. With both empty, or
  // without a shopping site, the address is "" and the box is no link.
  std::string query = field(item, "q");
  if (query.empty()) query = field(item, "t");
  const std::string link = shopping_search_url(query);
  if (link.empty()) return div(classes, std::move(inner));
  return Node::element("a",
                       {{"class", classes + " quillet-prod-link"},
                        {"href", clean_text(link)},
                        {"target", "_blank"},
                        {"rel", "noopener"}},
                       std::move(inner));
}

// The caller has clamped the value to 0..100, so the longest result is "100.0", far below the
// buffer size.
std::string percent_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

std::string clean_text(std::string_view text) {
  // Text that needs nothing is copied without the round trip through UTF-32.
  if (!needs_cleaning(text)) return std::string(text);
  std::u32string decoded = utf8_to_u32(text);
  for (char32_t& c : decoded)
    if (is_forbidden_code_point(c)) c = U'\uFFFD';
  return u32_to_utf8(decoded);
}

bool is_web_address(std::string_view address) {
  const std::string lower = ascii_lower(address.substr(0, 8));
  return starts_with(lower, "http://") || starts_with(lower, "https://");
}

bool is_picture_data_address(std::string_view address) {
  // "data:image/" has eleven characters. Cutting first keeps an embedded picture, which may be
  // very long, from being copied and lowered.
  return starts_with(ascii_lower(address.substr(0, 11)), "data:image/");
}

std::string safe_image_source(const ImageBlock& block) {
  std::string source = image_source(block);
  if (is_picture_data_address(source) || is_web_address(source)) return source;
  // Reached when the preferred source was refused. If that was an unusable `data_uri`, the block's
  // `src` gets its own chance, but only as an http(s) address.
  if (!block.data_uri.empty() && is_web_address(block.src)) return block.src;
  return "";
}

Node code_block_node(const CodeBlock& block) {
  std::vector<std::pair<std::string, std::string>> attrs;
  // `language-` is the prefix by which `language_of` in the tree passes finds the language again.
  // Without a language there is no class, and so no colouring and no header later.
  if (!block.lang.empty()) attrs.emplace_back("class", "language-" + clean_text(block.lang));
  return Node::element("pre", {},
                       {Node::element("code", std::move(attrs), {Node::plain_text(clean_text(block.body))})});
}

Node image_paragraph(const ImageBlock& block) {
  const std::string source = safe_image_source(block);
  // The mark keeps a visible trace in the text of a picture that cannot be shown.
  if (source.empty()) return Node::element("p", {}, {Node::plain_text(clean_text(image_mark(block)))});
  return Node::element("p", {{"class", "quillet-image"}},
                       {Node::element("img", {{"src", clean_text(source)}, {"alt", clean_text(image_label(block))}})});
}

std::string code_language_display_name(std::string_view language) {
  // Keys must be lower case, as the lookup lowers the name first. A name not listed is returned in
  // the caller's spelling.
  static const std::map<std::string, std::string> names{
      {"html", "HTML"},
      {"css", "CSS"},
      {"js", "JavaScript"},
      {"javascript", "JavaScript"},
      {"jsx", "JavaScript"},
      {"ts", "TypeScript"},
      {"typescript", "TypeScript"},
      {"tsx", "TypeScript"},
      {"py", "Python"},
      {"python", "Python"},
      {"json", "JSON"},
      {"yaml", "YAML"},
      {"yml", "YAML"},
      {"bash", "Bash"},
      {"sh", "Shell"},
      {"shell", "Shell"},
      {"zsh", "Shell"},
      {"ps1", "PowerShell"},
      {"powershell", "PowerShell"},
      {"sql", "SQL"},
      {"java", "Java"},
      {"kotlin", "Kotlin"},
      {"c", "C"},
      {"cpp", "C++"},
      {"csharp", "C#"},
      {"cs", "C#"},
      {"go", "Go"},
      {"rust", "Rust"},
      {"rs", "Rust"},
      {"ruby", "Ruby"},
      {"rb", "Ruby"},
      {"php", "PHP"},
      {"swift", "Swift"},
      {"xml", "XML"},
      {"markdown", "Markdown"},
      {"md", "Markdown"},
      {"dockerfile", "Dockerfile"},
      {"diff", "Diff"},
      {"toml", "TOML"},
      {"ini", "INI"},
      {"text", "Text"},
      {"plaintext", "Text"},
  };
  auto it = names.find(ascii_lower(language));
  return it == names.end() ? std::string(language) : it->second;
}

std::string shopping_search_url(std::string_view query) {
  std::string address = shopping_site().search_address;
  if (query.empty() || address.empty()) return "";
  // The encoded query is simply appended, so the configured address has to end where the query
  // value begins.
  return address + percent_encode_query(query);
}

bool is_shopping_thumbnail(std::string_view address) {
  const std::string mark = shopping_site().thumbnail_mark;
  // Only the address is lowered, so the configured mark must itself be lower case to match. An
  // empty mark is ruled out first, because `find` would report it in every address.
  return !mark.empty() && ascii_lower(address).find(mark) != std::string::npos;
}

Fragment products_nodes(const Json& items) {
  if (!items.is_array()) return {};
  std::vector<const Json*> objects;
  // Entries that are no objects are passed over. The pointers refer into `items`, which outlives
  // them.
  for (const Json& item : items)
    if (item.is_object()) objects.push_back(&item);
  if (objects.empty()) return {};
  std::string kind = field(*objects.front(), "k");
  if (kind.empty()) kind = "carousel";
  // These two layouts show one product: the first object is drawn and the others are ignored.
  if (kind == "hero" || kind == "block") {
    const Json& item = *objects.front();
    std::vector<Node> inner;
    add_picture(inner, item);
    std::vector<Node> info;
    add_fields(info, item, kind);
    inner.push_back(div("quillet-prod-info", std::move(info)));
    Fragment out;
    out.push_back(product_box(item, "quillet-prod-" + kind, std::move(inner)));
    return out;
  }
  Node row = with_class("div", "quillet-prod-row");
  for (const Json* item : objects) {
    std::vector<Node> inner;
    add_picture(inner, *item);
    // The fixed "carousel" makes an item of an unknown kind show the same fields as a carousel
    // card.
    add_fields(inner, *item, "carousel");
    row.children.push_back(product_box(*item, "quillet-prod-card", std::move(inner)));
  }
  Fragment out;
  out.push_back(std::move(row));
  return out;
}

Fragment chart_nodes(const Json& chart) {
  if (!chart.is_object()) return {};
  // Static because `array_at` returns a reference: a missing or wrongly typed list must still
  // refer to something that outlives the call.
  static const Json kNone = Json::array();
  auto array_at = [](const Json& object, const char* key) -> const Json& {
    auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_array() ? *it : kNone;
  };
  const Json& cats = array_at(chart, "cats");
  const Json& series = array_at(chart, "series");
  if (cats.empty() || series.empty()) return {};

  auto values_of = [&](const Json& one) -> const Json& { return array_at(one, "values"); };
  double maximum = 0.0;
  bool any_number = false;
  for (const Json& one : series) {
    for (const Json& value : values_of(one)) {
      if (!value.is_number()) continue;
      const double v = value.get<double>();
      // The first number replaces the initial 0.0 even when it is negative; after that only larger
      // ones do.
      if (!any_number || v > maximum) maximum = v;
      any_number = true;
    }
  }
  // Guards the division below. Values -3 and -1 give a maximum of -1, which becomes 1.0, and both
  // bars clamp to width 0. The negated test also catches NaN.
  if (!(maximum > 0.0)) maximum = 1.0;

  Node box = with_class("div", "quillet-chart");
  if (const auto title = field(chart, "title"); !title.empty())
    box.children.push_back(with_class("div", "quillet-chart-title", text(title)));
  if (const auto desc = field(chart, "description"); !desc.empty())
    box.children.push_back(with_class("div", "quillet-chart-desc", text(desc)));
  Node grid = with_class("div", "quillet-chart-grid");
  // One grid row per category, with one bar per series inside it. The series are matched to
  // categories by position alone.
  for (std::size_t c = 0; c < cats.size(); ++c) {
    grid.children.push_back(with_class("span", "quillet-chart-label", text(json_display_text(cats[c]))));
    Node bars = with_class("div", "quillet-chart-bars");
    for (std::size_t s = 0; s < series.size(); ++s) {
      static const Json kMissing;
      const Json& values = values_of(series[s]);
      // A series shorter than the category list gets a null value here, drawn as a bar of width 0.
      // Values beyond the last category are not drawn, though they still count towards the
      // maximum.
      const Json& value = c < values.size() ? values[c] : kMissing;
      const double number = value.is_number() ? value.get<double>() : 0.0;
      // With a maximum of 200, a value of 50 gives 25 and the style "width:25.0%". Negative values
      // end at 0.
      const double percent = std::clamp(number / maximum * 100.0, 0.0, 100.0);
      Node bar = Node::element("span", {{"class", "quillet-chart-bar"},
                                        {"style", "width:" + percent_text(percent) +
                                                      "%;background:" + kChartColours[s % kChartColours.size()]}});
      bars.children.push_back(with_class("div", "quillet-chart-barline", std::move(bar),
                                         with_class("span", "quillet-chart-val", text(json_display_text(value)))));
    }
    grid.children.push_back(std::move(bars));
  }
  box.children.push_back(std::move(grid));
  // With a single series there are no colours to tell apart, so the legend is left out.
  if (series.size() > 1) {
    Node legend = with_class("div", "quillet-chart-legend");
    for (std::size_t s = 0; s < series.size(); ++s) {
      // An entry that is no object still gets a swatch, with an empty label, so the legend stays
      // in step with the colours of the bars.
      const std::string label = series[s].is_object() ? field(series[s], "label") : "";
      Node swatch =
          Node::element("span", {{"class", "quillet-chart-swatch"},
                                 {"style", std::string("background:") + kChartColours[s % kChartColours.size()]}});
      Node entry = Node::element("span");
      entry.children.push_back(std::move(swatch));
      entry.children.push_back(text(label));
      legend.children.push_back(std::move(entry));
    }
    box.children.push_back(std::move(legend));
  }
  Fragment out;
  out.push_back(std::move(box));
  return out;
}

}  // namespace quillet::html
