#pragma once
// Names of crash-buffer files: buffer_{edition}_{conversation id}_{start}.jsonl, with the
// pictures in "{name without .jsonl}.images" beside the file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::crash_buffer_names {

inline constexpr std::string_view pending_prefix = "pending-";

/// @brief The UTC start stamp of a name, e.g. 2025-01-31T140509Z.
std::string start_stamp(std::chrono::system_clock::time_point when);
/// @brief "pending-" and 32 random lower-case hexadecimal digits.
std::string new_pending_id();
/// @brief Letters, digits and hyphens only, at most 128 characters: an id that can stand in a
/// name without leaving the folder or breaking the pattern.
bool is_usable_conversation_id(std::string_view id);
/// @brief The edition name as it may stand in a name: ASCII letters and digits kept, the rest
/// dropped; "unknown" when nothing is left.
std::string usable_edition_name(std::string_view edition);

std::string file_name(std::string_view edition, std::string_view conversation_id, std::string_view start);
/// @brief The picture folder that belongs to a buffer file.
std::filesystem::path image_folder(const std::filesystem::path& buffer_file);

struct ParsedName {
  std::string edition;
  std::string conversation_id;
  std::string start_stamp;
};
/// @brief The parts of a name that follows the pattern; absent for any other name.
std::optional<ParsedName> parse_file_name(std::string_view name);

}  // namespace quillet::crash_buffer_names
