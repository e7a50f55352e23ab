/*
 * Turns the activity page of a takeout archive into conversations with their pictures and files.
 * One HTML member is cut into cells, which page_index groups by conversation link and keeps in a
 * one-entry cache behind a mutex. Listing, loading and sizing take their groups from there and
 * parse cells with cut_record when needed. Loading yields JSON records; the attach functions then
 * work on messages, replacing image references with numbered blocks and writing files to disk.
 * They need an asset index built beforehand from the same archive.
 */
#include "edition/gemini/import/activity_export_reader.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/digest.h"
#include "common/html_escape.h"
#include "common/path_text.h"
#include "common/text.h"
#include "core/import/attachments.h"
#include "core/import/html_text.h"

namespace quillet::gemini_export {

namespace fs = std::filesystem;

namespace {

// The class attribute is left open, so a cell with further class names after outer-cell still
// matches.
constexpr std::string_view kRecordSeparator = "<div class=\"outer-cell";
// Here the attribute must close right after this class, so an element with more classes behind it
// is not taken as the body.
constexpr std::string_view kBodyStart = "mdl-typography--body-1\">";
constexpr std::string_view kBodyEnd = "</div>";
constexpr const char* kActivityHint = "アクティビティ";
constexpr const char* kUnplacedTitle = "未分類の記録";
constexpr std::size_t kActionNoteLimit = 30;
constexpr std::size_t kTitleChars = 40;

// Anchored to the start of the body, so the same label inside an answer is not read as a prompt.
// The outer group gives the length to skip and the inner one the text up to the first line-break
// tag; the s flag lets a prompt span several lines.
const RE2& prompt_re() {
  static const RE2 re("^(送信したメッセージ:\\s*(?s:(.*?))<br\\s*/?>)");
  return re;
}
// The inner group leaves out the optional zone letters, so a stamp followed by JST is stored
// without JST. The outer group includes the line-break tag, and the answer starts after it.
const RE2& time_re() {
  static const RE2 re("((\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2})(?:\\s*[A-Z]{2,4})?\\s*<br\\s*/?>)");
  return re;
}
const RE2& conv_link_re() {
  static const RE2 re("gemini\\.google\\.com/app/([0-9a-fA-F]+)");
  return re;
}
// Group 2 is the double-quoted href and group 3 the label, which may span lines and ends at the
// first closing tag.
const RE2& link_re() {
  static const RE2 re("(?is)(<a\\b[^>]*?\\bhref\\s*=\\s*\"([^\"]*)\"[^>]*>(.*?)</a\\s*>)");
  return re;
}
const RE2& img_src_re() {
  static const RE2 re("(?i)(<img\\b[^>]*?\\bsrc\\s*=\\s*\")([^\"]*)\"");
  return re;
}
const RE2& rich_element_re() {
  static const RE2 re("(?i)<(?:img|a|ul|ol|li|table|pre|code|h[1-6])\\b");
  return re;
}
// Looser than time_re, with one-digit parts and any word as the zone, because it only removes
// times from text whose length is being measured.
const RE2& loose_datetime_re() {
  static const RE2 re("\\d{4}/\\d{1,2}/\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}(?:\\s+\\S+)?");
  return re;
}
const RE2& gemimg_marker_re() {
  static const RE2 re("\\[\\[QUILLET_GEMIMG:\\s*(https?://[^\\s\\]]+)\\s*\\]\\]");
  return re;
}
// The prefix is quoted so that any character with a meaning in patterns is matched literally.
const RE2& asset_image_re() {
  static const RE2 re("!\\[([^\\]]*)\\]\\(" + RE2::QuoteMeta(ASSET_URL_PREFIX) + "([^)\\s]*)\\)");
  return re;
}

// Lower-cases only the first 16 bytes, enough for the longest prefix in use, javascript: with 11.
// A prefix longer than 16 bytes could never match.
bool has_prefix_ci(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  const std::string lower = ascii_lower(text.substr(0, 16));
  for (std::string_view p : prefixes)
    if (starts_with(lower, p)) return true;
  return false;
}

bool has_image_extension(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"})
    if (ends_with(lower, ext)) return true;
  return false;
}

/// Every match of `re` in `text` replaced by `fn(groups)`, where groups[0] is the whole match.
template <class Fn>
std::string replace_each(std::string_view text, const RE2& re, Fn fn) {
  // The count of capturing groups leaves out the whole match, which needs one more slot.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
  std::string out;
  std::size_t pos = 0;
  const re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(fn(groups));
    pos = start + groups[0].size();
    // An empty match would leave pos where it is and repeat for ever, so one byte is copied and
    // stepped over. At the end of the text pos becomes size + 1, which ends the loop and skips the
    // tail.
    if (groups[0].empty()) {
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string piece(const re2::StringPiece& p) { return std::string(p.data(), p.size()); }

/// Relative links become images or file marks; relative image sources get the asset prefix.
std::string rewrite_answer_html(std::string_view html, std::vector<std::pair<std::string, std::string>>& files) {
  // Links are rewritten first because a link to a picture becomes an image with a relative source,
  // and the second pass then adds the prefix. A link to cat.png labelled Cat turns into an image
  // with alt Cat and source cat.png, then into the prefix followed by cat.png. In the reverse
  // order such images would miss the prefix.
  const std::string linked = replace_each(html, link_re(), [&](const std::vector<re2::StringPiece>& g) {
    const std::string ref = piece(g[2]);
    if (has_prefix_ci(ref, {"http:", "https:", "mailto:", "#", "javascript:"})) return piece(g[0]);
    const std::string label = html_to_plain(piece(g[3]));
    const std::string name = label.empty() ? ref : label;
    if (has_image_extension(ref)) return "<img alt=\"" + html::escape_attribute(name) + "\" src=\"" + ref + "\">";
    // Keeps the reference for finding the archive member and the label for naming the written
    // file. The mark returned below is what write_attached_files later looks for in the message
    // text.
    files.emplace_back(ref, name);
    return "[ファイル: " + html::escape_attribute(name) + "]";
  });
  return replace_each(linked, img_src_re(), [](const std::vector<re2::StringPiece>& g) {
    const std::string src = piece(g[2]);
    if (has_prefix_ci(src, {"http:", "https:", "data:", "blob:", "javascript:"})) return piece(g[0]);
    return piece(g[1]) + ASSET_URL_PREFIX + src + "\"";
  });
}

// Reads the stamp as local time, or answers nothing when fewer than six numbers can be read.
std::optional<double> local_time_of(const std::string& ts) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(ts.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies on that day.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

/// The activity page cut into record cells, grouped by conversation in order of first appearance.
/// Cells point into `page`; each group lists its cells newest first, as the page does.
struct PageIndex {
  // Owns the text behind the cell views. Whoever holds the index keeps the page alive, even after
  // the cache has moved to another archive.
  std::shared_ptr<const std::string> page;
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string_view>> cells;
};

// Text before the first separator is dropped. Each cell begins with its own separator and runs up
// to the next one, or to the end of the page for the last.
void for_each_cell(std::string_view page, const std::function<void(std::string_view)>& fn) {
  std::size_t pos = page.find(kRecordSeparator);
  while (pos != std::string_view::npos) {
    const std::size_t next = page.find(kRecordSeparator, pos + kRecordSeparator.size());
    fn(page.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    pos = next;
  }
}

// The first link in the cell decides. Lower-casing brings differently written ids into one group
// and matches the lower-cased lookup in load_conversation.
std::string conversation_of_cell(std::string_view cell) {
  std::string id;
  return RE2::PartialMatch(re2::StringPiece(cell.data(), cell.size()), conv_link_re(), &id) ? ascii_lower(id)
                                                                                            : std::string(UNPLACED_ID);
}

/// The last page read stays indexed: the page lists an archive and then loads its conversations one by
/// one, and re-reading a large page for each would cost far more than keeping it.
struct PageCache {
  // Guards key and index, which have to change together.
  std::mutex mutex;
  std::string key;
  std::shared_ptr<const PageIndex> index;
};
PageCache& page_cache() {
  static PageCache cache;
  return cache;
}

// Answers the cached index when the archive is unchanged, else builds and stores a new one. The
// lock is not held during reading and cutting, so two threads can build the same index side by
// side; the one stored last stays in the cache.
std::shared_ptr<const PageIndex> page_index(ExportZip& zip) {
  const ExportEntry* member = activity_member(zip);
  // Without an HTML member the result has an empty but non-null page, so callers can dereference
  // it unchecked. It does not replace the cached index.
  if (!member) {
    auto empty = std::make_shared<PageIndex>();
    empty->page = std::make_shared<const std::string>();
    return empty;
  }
  std::error_code ec;
  const auto size = fs::file_size(zip.path(), ec);
  const auto changed = fs::last_write_time(zip.path(), ec).time_since_epoch().count();
  // Size and modification time are part of the key, so an archive replaced under the same path is
  // normally read again.
  const std::string key = path_to_utf8(fs::absolute(zip.path(), ec)) + "\n" + std::to_string(size) + "\n" +
                          std::to_string(changed) + "\n" + member->raw_name;
  PageCache& cache = page_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.index && cache.key == key) return cache.index;
  }
  auto index = std::make_shared<PageIndex>();
  // The text must be in its final place before cutting, because the cells point into it.
  index->page = std::make_shared<const std::string>(zip.read_text(*member));
  for_each_cell(*index->page, [&](std::string_view cell) {
    const std::string id = conversation_of_cell(cell);
    // Only a first appearance is added to the order, so each id stands there once.
    auto [it, fresh] = index->cells.try_emplace(id);
    if (fresh) index->order.push_back(id);
    it->second.push_back(cell);
  });
  // Cells without a link were gathered under one fixed id; that id now gives way to one derived
  // from their content, at the same place in the order. Inserting into a map leaves its iterators
  // valid, so the old entry can still be erased afterwards.
  if (auto linkless = index->cells.find(UNPLACED_ID); linkless != index->cells.end()) {
    const std::string id = unplaced_group_id(linkless->second);
    std::replace(index->order.begin(), index->order.end(), std::string(UNPLACED_ID), id);
    index->cells.emplace(id, std::move(linkless->second));
    index->cells.erase(linkless);
  }
  std::lock_guard lock(cache.mutex);
  cache.key = key;
  cache.index = index;
  return index;
}

/// The records of one group, oldest first.
std::vector<ActivityRecord> group_records(const PageIndex& index, const std::string& id) {
  std::vector<ActivityRecord> out;
  auto it = index.cells.find(id);
  if (it == index.cells.end()) return out;
  // Walking backwards turns the page's newest-first order round. Cells that cut_record rejects are
  // left out, so the result can be shorter than the group.
  for (auto cell = it->second.rbegin(); cell != it->second.rend(); ++cell)
    if (auto r = cut_record(*cell)) out.push_back(std::move(*r));
  return out;
}

// Takes the first prompt that is not empty. Whitespace is collapsed before cutting, so line breaks
// and indents do not use up the title's length.
std::string title_of(const std::vector<ActivityRecord>& records) {
  for (const ActivityRecord& r : records)
    if (!r.prompt.empty()) return utf8_truncate(collapse_whitespace(r.prompt), kTitleChars);
  return {};
}

// Counts matches that do not overlap. The needle must not be empty, or the search would never move
// on.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

/// Names of the asset images of one record's HTML (after the prefix).
std::vector<std::string> asset_image_names(std::string_view html) {
  std::vector<std::string> names;
  const std::string_view prefix = ASSET_URL_PREFIX;
  for (std::size_t pos = html.find(prefix); pos != std::string_view::npos; pos = html.find(prefix, pos + 1)) {
    const std::size_t start = pos + prefix.size();
    const std::size_t end = html.find('"', start);
    // The name ends at the quote that closes the source attribute, or at the end of the text when
    // there is none.
    names.emplace_back(html.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  return names;
}

// Each file becomes an array of reference and name. files_of reads the same shape back, so the two
// must change together.
RawJson record_json(const ActivityRecord& r) {
  RawJson files = RawJson::array();
  for (const auto& [src, name] : r.files) files.push_back(RawJson::array({src, name}));
  return RawJson{{"conv_id", r.conv_id}, {"prompt", r.prompt}, {"html", r.html}, {"ts", r.ts}, {"files", files}};
}

// Entries of an unexpected type are skipped instead of raising an error, so a damaged record costs
// only its own files.
std::vector<std::pair<std::string, std::string>> files_of(const RawJson& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  auto records = raw.find("records");
  if (records == raw.end() || !records->is_array()) return out;
  for (const RawJson& r : *records) {
    if (!r.is_object()) continue;
    auto files = r.find("files");
    if (files == r.end() || !files->is_array()) continue;
    for (const RawJson& pair : *files)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

}  // namespace

// Drops only the cache's own reference; an index still in use elsewhere lives until its last
// holder lets go.
void release_page_cache() {
  PageCache& cache = page_cache();
  std::lock_guard lock(cache.mutex);
  cache.key.clear();
  cache.index.reset();
}

// The id depends only on the content, so reading the same records again gives the same id. The
// zero byte after each cell marks its end: without it the cells ab and c would hash like a and bc.
std::string unplaced_group_id(const std::vector<std::string_view>& cells) {
  std::string joined;
  for (std::string_view cell : cells) joined.append(cell).push_back('\0');
  return std::string(UNPLACED_ID) + "-" + sha256_hex(joined).substr(0, 16);
}

// The dash is required, so the bare UNPLACED_ID does not count as a group.
bool is_unplaced_group(std::string_view id) { return starts_with(id, std::string(UNPLACED_ID) + "-"); }

// A member with the hint in its name wins over any without it, whatever the sizes: 200 bytes with
// the hint beat 900 without. Within each kind the largest wins and the earlier entry keeps a tie.
// The pointer refers to the archive's own entry list, and is null when no HTML member exists.
const ExportEntry* activity_member(const ExportZip& zip) {
  const ExportEntry* best_hinted = nullptr;
  const ExportEntry* best_html = nullptr;
  for (const ExportEntry& e : zip.entries()) {
    if (!ends_with(e.name, ".html")) continue;
    if (!best_html || e.size > best_html->size) best_html = &e;
    if (e.name.find(kActivityHint) != std::string::npos && (!best_hinted || e.size > best_hinted->size))
      best_hinted = &e;
  }
  return best_hinted ? best_hinted : best_html;
}

// Takes the body from its marker to the first closing div and answers nothing when either is
// absent. Prompt and time are both optional. With a prompt part of 50 bytes and a time line ending
// at byte 90 the answer starts at 90; without a time line it starts at 50, and without either at
// 0.
std::optional<ActivityRecord> cut_record(std::string_view cell) {
  const std::size_t body_start = cell.find(kBodyStart);
  if (body_start == std::string_view::npos) return std::nullopt;
  const std::size_t from = body_start + kBodyStart.size();
  const std::size_t body_end = cell.find(kBodyEnd, from);
  if (body_end == std::string_view::npos) return std::nullopt;
  const std::string_view body = cell.substr(from, body_end - from);
  const re2::StringPiece body_piece(body.data(), body.size());
  ActivityRecord record;
  std::size_t answer_from = 0;
  re2::StringPiece prompt_whole, prompt_text;
  if (RE2::PartialMatch(body_piece, prompt_re(), &prompt_whole, &prompt_text)) {
    record.prompt = html_to_plain(piece(prompt_text));
    answer_from = prompt_whole.size();
  }
  re2::StringPiece time_whole, time_text;
  if (RE2::PartialMatch(body_piece, time_re(), &time_whole, &time_text)) {
    record.ts = piece(time_text);
    answer_from = static_cast<std::size_t>(time_whole.data() - body.data()) + time_whole.size();
  }
  record.html = rewrite_answer_html(body.substr(answer_from), record.files);
  // Looks at the whole cell, because the link may stand outside the body.
  record.conv_id = conversation_of_cell(cell);
  return record;
}

std::vector<ActivityRecord> cut_records(std::string_view page) {
  std::vector<ActivityRecord> records;
  for_each_cell(page, [&](std::string_view cell) {
    if (auto r = cut_record(cell)) records.push_back(std::move(*r));
  });
  return records;
}

// Tells a short note from real content: no prompt, no file, no rich element, and at most 30
// characters left once times are removed. Twelve characters next to a time make a note, while five
// characters with a table do not. An empty answer counts as a note as well.
bool is_action_note(const ActivityRecord& record) {
  // A record that carries a file is content even when its answer is only the file's mark.
  if (!record.prompt.empty() || !record.files.empty()) return false;
  if (RE2::PartialMatch(record.html, rich_element_re())) return false;
  // Each tag becomes a space so that neighbouring words do not run together. Entities are decoded
  // after the tags are gone, so an escaped angle bracket is not mistaken for a tag.
  std::string text = html::unescape_html(strip_html_tags(record.html, " "));
  RE2::GlobalReplace(&text, loose_datetime_re(), "");
  return utf8_length(collapse_whitespace(text)) <= kActionNoteLimit;
}

std::vector<ConversationSummary> list_conversations(ExportZip& zip) {
  const auto index = page_index(zip);
  std::vector<ConversationSummary> rows;
  for (const std::string& id : index->order) {
    ConversationSummary row;
    row.conv_id = id;
    const auto& cells = index->cells.at(id);
    // Oldest first, one record at a time: the listing never holds the answers of the whole page.
    for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
      const std::optional<ActivityRecord> r = cut_record(*cell);
      if (!r) continue;
      // The oldest prompt that is not empty gives the title.
      if (row.title.empty() && !r->prompt.empty())
        row.title = utf8_truncate(collapse_whitespace(r->prompt), kTitleChars);
      // Compares instead of trusting the order, so records out of sequence still give the right
      // range. An unreadable time changes neither end.
      if (auto t = local_time_of(r->ts)) {
        if (!row.create_time || *t < *row.create_time) row.create_time = t;
        if (!row.update_time || *t > *row.update_time) row.update_time = t;
      }
      // A record adds up to two messages, its prompt and its answer; blank answers and action
      // notes add none. Two full records and one with only a prompt make 5.
      if (!r->prompt.empty()) ++row.message_count;
      if (!trim(r->html).empty() && !is_action_note(*r)) ++row.message_count;
      row.image_count += static_cast<int>(count_occurrences(r->html, ASSET_URL_PREFIX));
    }
    // Other conversations without a prompt keep an empty title.
    if (row.title.empty() && is_unplaced_group(id)) row.title = kUnplacedTitle;
    rows.push_back(std::move(row));
  }
  // Puts the latest update first. A row without a time sorts as 0, and rows with equal times keep
  // the page's order.
  std::stable_sort(rows.begin(), rows.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
    return a.update_time.value_or(0) > b.update_time.value_or(0);
  });
  return rows;
}

std::optional<RawJson> load_conversation(ExportZip& zip, const std::string& id) {
  // Surrounding spaces and letter case do not matter; a blank or unknown id gives no conversation.
  const std::string wanted = ascii_lower(trim(id));
  if (wanted.empty()) return std::nullopt;
  const auto index = page_index(zip);
  if (!index->cells.count(wanted)) return std::nullopt;
  const std::vector<ActivityRecord> all = group_records(*index, wanted);
  std::vector<ActivityRecord> kept;
  for (const ActivityRecord& r : all)
    if (!is_action_note(r)) kept.push_back(r);
  // Action notes are left out unless nothing else remains: five records with two notes give three,
  // while a group of two notes keeps both.
  const std::vector<ActivityRecord>& records = kept.empty() ? all : kept;
  RawJson list = RawJson::array();
  // Works on a copy so that the id can be set: records without a link still carry the bare
  // UNPLACED_ID, not the id of their group.
  for (ActivityRecord r : records) {
    r.conv_id = wanted;
    list.push_back(record_json(r));
  }
  return RawJson{{"conv_id", wanted}, {"title", title_of(all)}, {"records", std::move(list)}};
}

AssetIndex build_asset_index(ExportZip& zip) {
  AssetIndex index;
  // When two entries share a base name, the later one replaces the earlier.
  for (const ExportEntry& e : zip.entries()) index.by_id[e.basename()] = e;
  return index;
}

// Compares base names in two rounds, each with the reference as written and then percent-decoded.
// The first round wants the exact name; the second accepts another extension, so a reference to
// photo.jpg finds photo.png when no photo.jpg exists. In the second round the first entry in
// archive order wins, and null means that nothing matched.
const ExportEntry* find_member(const ExportZip& zip, const AssetIndex& index, std::string_view reference) {
  std::string ref(reference);
  if (const std::size_t slash = ref.rfind('/'); slash != std::string::npos) ref = ref.substr(slash + 1);
  const std::string decoded = percent_decode_name(ref);
  for (const std::string& name : {ref, decoded}) {
    auto it = index.by_id.find(name);
    // The index holds copies, so the pointer is taken from the archive and does not depend on how
    // long the index lives.
    if (it != index.by_id.end()) return zip.entry_by_raw_name(it->second.raw_name);
  }
  for (const std::string& name : {ref, decoded}) {
    const std::size_t dot = name.rfind('.');
    // A name without a dot, or with only a leading one, has no stem to compare.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string stem = name.substr(0, dot);
    for (const ExportEntry& e : zip.entries()) {
      const std::string base = e.basename();
      const std::size_t edot = base.rfind('.');
      if (edot != std::string::npos && base.substr(0, edot) == stem && index.by_id.count(base)) return &e;
    }
  }
  return nullptr;
}

std::set<std::string> collect_referenced_names(ExportZip& zip, const AssetIndex& index) {
  std::set<std::string> names;
  const auto page = page_index(zip);
  for_each_cell(*page->page, [&](std::string_view cell) {
    const std::optional<ActivityRecord> r = cut_record(cell);
    if (!r) return;
    // Stores the base name of the member found, not the text of the reference. Only then do the
    // names match the keys of the candidate index, even when a reference was encoded or had
    // another extension.
    for (const std::string& name : asset_image_names(r->html))
      if (const ExportEntry* e = find_member(zip, index, name)) names.insert(e->basename());
    for (const auto& [src, label] : r->files)
      if (const ExportEntry* e = find_member(zip, index, src)) names.insert(e->basename());
  });
  return names;
}

// Letter case is ignored for the two excluded extensions but not for the word Gemini, which may
// stand anywhere in the entry's name.
AssetIndex unplaced_candidates(const ExportZip& zip) {
  AssetIndex index;
  for (const ExportEntry& e : zip.entries()) {
    const std::string lower = ascii_lower(e.name);
    if (ends_with(lower, ".html") || ends_with(lower, ".json")) continue;
    if (e.name.find("Gemini") == std::string::npos) continue;
    index.by_id[e.basename()] = e;
    index.original_names[e.basename()] = e.basename();
  }
  return index;
}

ImageAttachResult attach_images_from_activity(std::vector<Message>& messages, ExportZip& zip, const AssetIndex& index) {
  ImageAttachResult result;
  // Shared by all messages, so a picture used twice is read once. A failed lookup is remembered
  // too, and still counted at each use.
  std::map<std::string, ArchivePicture> cache;  // by reference name
  for (Message& m : messages) {
    // The number in the marker is the position of the block just added, so later code must not
    // reorder the blocks: with two blocks present the next marker gets 2.
    m.text = replace_each(m.text, gemimg_marker_re(), [&](const std::vector<re2::StringPiece>& g) {
      ImageBlock block;
      block.src = piece(g[1]);
      block.gen = block.src.find("/gg") != std::string::npos;
      m.image_blocks.push_back(block);
      return "[[QUILLET_IMAGE_" + std::to_string(m.image_blocks.size() - 1) + "]]";
    });
    // Runs second and continues the same numbering, so a message with one marker and two archive
    // pictures gives the marker 0 and the pictures 1 and 2, wherever they stand in the text.
    m.text = replace_each(m.text, asset_image_re(), [&](const std::vector<re2::StringPiece>& g) {
      // Each reference adds one to the total and one to exactly one of filled, missing or too_big.
      ++result.total;
      const std::string alt = piece(g[1]);
      const std::string name = piece(g[2]);
      auto cached = cache.find(name);
      if (cached == cache.end()) {
        ArchivePicture picture;
        if (const ExportEntry* e = find_member(zip, index, name)) picture = read_archive_picture(zip, *e);
        cached = cache.emplace(name, std::move(picture)).first;
      }
      if (!cached->second.data_uri) {
        ++(cached->second.too_big ? result.too_big : result.missing);
        return trim(alt).empty() ? std::string("[画像]") : "[画像: " + alt + "]";
      }
      ++result.filled;
      ImageBlock block;
      block.alt = alt;
      block.data_uri = *cached->second.data_uri;
      block.title = name;
      block.img_ref = name;
      block.gen = true;
      m.image_blocks.push_back(block);
      return "[[QUILLET_IMAGE_" + std::to_string(m.image_blocks.size() - 1) + "]]";
    });
  }
  return result;
}

FileAttachResult write_attached_files(std::vector<Message>& messages, const RawJson& raw, ExportZip& zip,
                                      const AssetIndex& index, const fs::path& save_root) {
  FileAttachResult result;
  const auto pairs = files_of(raw);
  // Counts every mark, repeats included, while the loop handles each name once: three marks for
  // one file give marked 3 and at most written 1.
  result.marked = static_cast<int>(pairs.size());
  std::set<std::string> done;
  const fs::path folder = save_root / fs::u8path(files_folder_name());
  for (const auto& [src, name] : pairs) {
    if (!done.insert(name).second) continue;
    const ExportEntry* e = find_member(zip, index, src);
    if (!e) continue;
    fs::path path;
    const MemberWrite w = write_member_file(zip, *e, folder, name, &path);
    if (w == MemberWrite::too_large) result.too_large.push_back(name);
    // A file that was already there counts as written, so importing again reports it too. The
    // folder is set only once at least one file is in place.
    if (w != MemberWrite::written && w != MemberWrite::existed) continue;
    ++result.written;
    result.folder = folder;
    // The file went under another name (numbered beside another conversation's file of the same name,
    // or made safe to open): its marks name the file that holds it.
    const std::string file_name = path_to_utf8(path.filename());
    if (file_name != name)
      for (Message& m : messages)
        m.text = replace_all(m.text, "[ファイル: " + name + "]", "[ファイル: " + file_name + "]");
  }
  return result;
}

// Works from the sizes in the archive's entries, without unpacking pictures or attached files.
SizeMeasure estimate_sizes(ExportZip& zip) {
  SizeMeasure measure;
  const AssetIndex index = build_asset_index(zip);
  const auto page = page_index(zip);
  for (const std::string& id : page->order) {
    ConversationSizes sizes;
    // These sets start afresh for each conversation. A picture of 300 bytes used twice in one and
    // once in another counts 300 for each of them, as each conversation has its own total.
    std::set<std::string> embedded, copied;
    for (const ActivityRecord& r : group_records(*page, id)) {
      sizes.add_text(r.prompt);
      sizes.add_text(strip_html_tags(r.html));
      for (const std::string& name : asset_image_names(r.html))
        if (const ExportEntry* e = find_member(zip, index, name); e && embedded.insert(e->raw_name).second)
          sizes.pictures.push_back(e->size);
      for (const auto& [src, label] : r.files)
        if (const ExportEntry* e = find_member(zip, index, src); e && copied.insert(e->raw_name).second)
          sizes.copy += e->size;
    }
    measure.conversations.emplace_back(id, sizes);
  }
  const AssetIndex candidates = unplaced_candidates(zip);
  const std::set<std::string> referenced = collect_referenced_names(zip, index);
  // What no record refers to is added up apart from the conversations.
  for (const auto& [key, entry] : candidates.by_id)
    if (!referenced.count(key)) measure.unplaced += entry.size;
  return measure;
}

UnplacedResult write_unplaced(ExportZip& zip, const fs::path& save_root) {
  const AssetIndex index = build_asset_index(zip);
  const AssetIndex candidates = unplaced_candidates(zip);
  // Resolved against the full index, as in estimate_sizes, so the estimate and the writing start
  // from the same candidates and references.
  const std::set<std::string> referenced = collect_referenced_names(zip, index);
  return write_unplaced_into(zip, find_unplaced_files(zip, candidates, referenced), save_root);
}

// The reader consists of names and functions and holds no archive itself. The page cache is the
// state its functions share between calls, and release_cache empties it.
VendorReader activity_export_reader() {
  VendorReader r;
  r.kind = ExportKind::takeout;
  r.label = "Gemini";
  r.parser_global = "QUILLET_GEMINI_PARSE";
  r.parser_entry = "parseGeminiActivityConversation";
  r.looks_in = "Takeout/マイ アクティビティ/Gemini アプリ/";
  r.list_conversations = list_conversations;
  r.load_conversation = load_conversation;
  // The group of records without a link was never a conversation of the site: it has no address.
  r.conversation_url = [](const std::string& id) {
    return is_unplaced_group(id) ? std::string() : "https://gemini.google.com/app/" + id;
  };
  r.build_asset_index = build_asset_index;
  r.attach_images = attach_images_from_activity;
  r.attach_files = write_attached_files;
  r.write_unplaced = write_unplaced;
  r.estimate_sizes = estimate_sizes;
  r.release_cache = release_page_cache;
  return r;
}

void register_activity_export_reader() {
  // Passes the function itself, so a reader is made only when the function is called.
  register_export_reader(ExportKind::takeout, "gemini", activity_export_reader);
}

}  // namespace quillet::gemini_export
