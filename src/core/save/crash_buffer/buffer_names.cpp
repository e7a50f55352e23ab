/*
 * Builds the names of journal files and takes them apart again. The underscore separates the
 * fields, so none of them may contain one: ids and edition names are checked or filtered before
 * they go into file_name, which itself checks nothing. parse_file_name applies the same alphabets
 * on the way back, so a change to one side needs the same change on the other.
 */
#include "core/save/crash_buffer/buffer_names.h"

#include <ctime>

#include "common/digest.h"
#include "common/text.h"

namespace quillet::crash_buffer_names {

namespace {
constexpr std::size_t max_id_length = 128;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <typename Pred>
bool all_of_nonempty(std::string_view text, Pred pred) {
  if (text.empty()) return false;
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}
}  // namespace

std::string start_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  // The time has no colons, which Windows does not allow in file names; the 18 characters use only
  // digits, T, Z and hyphens, the set parse_file_name accepts for this field.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H%M%SZ", &tm);
  return std::string(buf, n);
}

std::string new_pending_id() { return std::string(pending_prefix) + random_hex(32); }

bool is_usable_conversation_id(std::string_view id) {
  return id.size() <= max_id_length && all_of_nonempty(id, [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

std::string usable_edition_name(std::string_view edition) {
  std::string out;
  for (char c : edition)
    if (is_ascii_alnum(c)) out.push_back(c);
  return out.empty() ? "unknown" : out;
}

std::string file_name(std::string_view edition, std::string_view conversation_id, std::string_view start) {
  std::string name = "buffer_";
  name.append(edition).append("_").append(conversation_id).append("_").append(start).append(".jsonl");
  return name;
}

std::filesystem::path image_folder(const std::filesystem::path& buffer_file) {
  std::filesystem::path folder = buffer_file;
  // Only the last extension is replaced, so "buffer_a_b_c.jsonl" gives "buffer_a_b_c.images" in
  // the same folder.
  folder.replace_extension(".images");
  return folder;
}

std::optional<ParsedName> parse_file_name(std::string_view name) {
  constexpr std::string_view prefix = "buffer_";
  constexpr std::string_view suffix = ".jsonl";
  if (!starts_with(name, prefix) || !ends_with(name, suffix) || name.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  const auto parts = split(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), '_');
  // A further underscore in any field would give a fourth part, and the name is then refused
  // instead of being split at the wrong place.
  if (parts.size() != 3) return std::nullopt;
  const bool ok =
      all_of_nonempty(parts[0], is_ascii_alnum) &&
      all_of_nonempty(parts[1], [](char c) { return is_ascii_alnum(c) || c == '-'; }) &&
      all_of_nonempty(parts[2], [](char c) { return (c >= '0' && c <= '9') || c == 'T' || c == 'Z' || c == '-'; });
  if (!ok) return std::nullopt;
  return ParsedName{parts[0], parts[1], parts[2]};
}

}  // namespace quillet::crash_buffer_names
