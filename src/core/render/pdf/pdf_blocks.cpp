/*
 * Cuts a message body into an ordered list of blocks. A body with no sign of tables, pictures or
 * markers comes back at once as one text block. Otherwise a Splitter walks the lines, testing
 * those outside code fences for a table, a products marker, a chart marker and pictures, in that
 * order. Lines that match nothing gather in a pending stretch, which is flushed as a text block
 * before another block is added, so the order of the message is kept. A second pass then merges
 * neighbouring single pictures into grids.
 */
#include "core/render/pdf/pdf_blocks.h"

#include "common/text.h"
#include "core/render/html/html_blocks.h"
#include "core/render/markers.h"
#include "core/render/text_renderer.h"

namespace quillet::pdf {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Empty text gives one empty line, and a final newline gives an empty last line: "a\r\n" becomes
// "a" and "". One trailing '\r' is dropped per line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines;
}

// The whole trimmed line is one marker of `kind`: its payload, else nothing.
std::optional<std::string_view> sole_marker(std::string_view trimmed, MarkerKind kind) {
  const auto found = find_markers(trimmed, kind);
  if (found.size() != 1 || found[0].begin != 0 || found[0].end != trimmed.size()) return std::nullopt;
  return found[0].argument;
}

// Good for one run, since run moves its blocks out. It keeps references to both sets, so they must
// outlive it.
class Splitter {
 public:
  Splitter(const std::set<std::string>& charts, const std::set<std::string>& generated)
      : charts_(charts), generated_(generated) {}

  std::vector<Block> run(std::string_view body) {
    const std::vector<std::string> lines = split_lines(body);
    bool in_code = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string trimmed = trim(line);
      // The fence lines themselves go to the text stretch along with the code between them, so a
      // table or picture inside code stays text. A fence that is never closed keeps the rest of
      // the body as text.
      if (starts_with(trimmed, "```")) in_code = !in_code;
      if (in_code || starts_with(trimmed, "```")) {
        stretch_.push_back(line);
        continue;
      }
      // take_table reads the line after i, hence the bound check; on success it moves i to the
      // last row it used.
      if (i + 1 < lines.size() && take_table(lines, i)) continue;
      if (auto payload = sole_marker(trimmed, MarkerKind::products)) {
        push({BlockKind::products, {}, {}, {}, decode_products_payload(*payload)});
        continue;
      }
      if (auto payload = sole_marker(trimmed, MarkerKind::chart)) {
        push({BlockKind::chart, {}, {}, {}, decode_chart_payload(*payload)});
        continue;
      }
      std::vector<PictureRef> pictures = picture_line(trimmed);
      if (!pictures.empty()) {
        // A lone shopping thumbnail becomes an image_row, which also keeps it out of grids, as
        // joins_gallery accepts only the image kind.
        const bool single = pictures.size() == 1 && !html::is_shopping_thumbnail(pictures[0].address);
        push({single ? BlockKind::image : BlockKind::image_row, {}, {}, std::move(pictures), {}});
        continue;
      }
      stretch_.push_back(line);
    }
    close_stretch();
    return coalesce();
  }

 private:
  // Needs a header of at least two cells and a separator line with the same number of cells; until
  // both hold, neither i nor the blocks change.
  bool take_table(const std::vector<std::string>& lines, std::size_t& i) {
    if (!looks_like_table_row(lines[i])) return false;
    std::vector<std::string> header = split_table_cells(lines[i]);
    if (header.size() < 2 || table_separator_cells(lines[i + 1]) != header.size()) return false;
    Block table;
    table.kind = BlockKind::table;
    table.rows.push_back(std::move(header));
    std::size_t next = i + 2;
    while (next < lines.size() && looks_like_table_row(lines[next])) {
      std::vector<std::string> row = split_table_cells(lines[next++]);
      // Each row gets the header's cell count: short rows are padded with empty cells and extra
      // cells are dropped.
      row.resize(table.rows.front().size());
      table.rows.push_back(std::move(row));
    }
    push(std::move(table));
    // The loop in run adds one, so it resumes at the first line after the table.
    i = next - 1;
    return true;
  }

  void close_stretch() {
    if (stretch_.empty()) return;
    Block text;
    text.lines = std::move(stretch_);
    // A moved-from vector has no promised content; clearing it makes it ready for the next
    // stretch.
    stretch_.clear();
    blocks_.push_back(std::move(text));
  }

  void push(Block block) {
    close_stretch();
    blocks_.push_back(std::move(block));
  }

  bool joins_gallery(const Block& block) const {
    return block.kind == BlockKind::image && !charts_.count(block.pictures[0].address) &&
           !generated_.count(block.pictures[0].address);
  }

  static bool is_blank(const Block& block) {
    if (block.kind != BlockKind::text) return false;
    for (const std::string& line : block.lines)
      if (!trim(line).empty()) return false;
    return true;
  }

  // Runs after the last stretch is closed. With blocks image, blank text, image, text, the members
  // are 0 and 2, the blank block is dropped and the scan goes on at 3. Blank text that is not
  // between two members is kept.
  std::vector<Block> coalesce() {
    std::vector<Block> out;
    for (std::size_t i = 0; i < blocks_.size();) {
      if (!joins_gallery(blocks_[i])) {
        out.push_back(std::move(blocks_[i++]));
        continue;
      }
      // A run of gallery pictures with only blank text between them.
      std::vector<std::size_t> members{i};
      std::size_t j = i + 1;
      while (j < blocks_.size()) {
        std::size_t k = j;
        while (k < blocks_.size() && is_blank(blocks_[k])) ++k;
        if (k < blocks_.size() && joins_gallery(blocks_[k])) {
          members.push_back(k);
          j = k + 1;
        } else {
          break;
        }
      }
      // One picture alone stays an image block, and any blank text after it is handled by the next
      // rounds.
      if (members.size() < 2) {
        out.push_back(std::move(blocks_[i++]));
        continue;
      }
      Block grid;
      grid.kind = BlockKind::image_grid;
      for (std::size_t m : members) grid.pictures.push_back(std::move(blocks_[m].pictures[0]));
      out.push_back(std::move(grid));
      i = members.back() + 1;
    }
    return out;
  }

  const std::set<std::string>& charts_;
  const std::set<std::string>& generated_;
  std::vector<std::string> stretch_;
  std::vector<Block> blocks_;
};

}  // namespace

std::vector<PictureRef> picture_line(std::string_view line) {
  std::vector<PictureRef> pictures;
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    if (pos == line.size()) break;
    if (line.compare(pos, 2, "![") != 0) return {};
    // In "![a](b)" this finds 3, so the label is "a", the address starts at 5 and the closing
    // bracket is at 6. The address ends at its first ')'.
    const std::size_t label_end = line.find("](", pos + 2);
    if (label_end == std::string_view::npos) return {};
    const std::size_t address_start = label_end + 2;
    std::size_t close = address_start;
    while (close < line.size() && line[close] != ')' && !is_space(line[close])) ++close;
    // One malformed picture or an empty address rejects the whole line, including pictures already
    // read.
    if (close == line.size() || line[close] != ')' || close == address_start) return {};
    pictures.push_back({std::string(line.substr(pos + 2, label_end - pos - 2)),
                        std::string(line.substr(address_start, close - address_start))});
    pos = close + 1;
  }
  return pictures;
}

std::vector<Block> split_blocks(std::string_view body, const std::set<std::string>& chart_sources,
                                const std::set<std::string>& generated_sources) {
  // A hit is only a hint: a '|' in plain prose costs the full pass but can still end as text.
  const bool needs_split = body.find('|') != std::string_view::npos || body.find("![") != std::string_view::npos ||
                           body.find("QUILLET_PRODUCTS") != std::string_view::npos ||
                           body.find("QUILLET_CHART") != std::string_view::npos;
  if (!needs_split) {
    Block text;
    text.lines = split_lines(body);
    return {std::move(text)};
  }
  return Splitter(chart_sources, generated_sources).run(body);
}

}  // namespace quillet::pdf
