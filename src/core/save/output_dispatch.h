#pragma once
// Output formats, folders and the rendering dispatch: which formats one save writes, the folder of
// each format, and the files themselves, created exclusively so that no existing file is replaced.
#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/path_text.h"
#include "core/model/message.h"
#include "core/render/renderer_contract.h"

namespace quillet {

/// @brief Every output format in writing order; the extension is the format name.
inline constexpr std::array<std::string_view, 4> OUTPUT_FORMAT_ORDER = {"md", "html", "txt", "pdf"};

/// @brief The format names of an OUTPUT_FORMAT value (a list, or a comma-separated text), each trimmed
/// and lower-cased; unknown names and repeats dropped; in the order given.
std::vector<std::string> output_formats_as_given(const Json& value);

/// @brief The formats to write, in writing order, never empty: the environment (OUTPUT_FORMATS, then
/// OUTPUT_FORMAT), else the settings' OUTPUT_FORMAT, else html alone.
std::vector<std::string> current_output_set(const Json& settings);
std::vector<std::string> current_output_set();

/// @brief A boolean flag: the settings value (boolean, truthy text, or 0/1), else the environment
/// variable of that name by the text rule, else `default_value`.
bool settings_or_env_truthy(const Json& settings, const std::string& key, bool default_value);

/// @brief Name of a conversation-kind subfolder from its (translated) text: trimmed, forbidden
/// characters replaced, ". _" stripped from the ends; `fallback` when nothing is left.
std::string kind_subfolder_name(std::string_view text, std::string_view fallback);
/// @brief Name of the project subfolder, or absent when nothing is left of the project. Never a path:
/// "../x" becomes "x".
std::optional<std::string> project_subfolder_name(std::string_view project);

/// @brief The folder of one format (not created).
std::filesystem::path output_dir_for(const std::string& fmt, const std::filesystem::path& save_root,
                                     bool is_temporary_chat, const std::optional<std::string>& project,
                                     bool is_group_chat, bool is_code_chat, const Json& settings);

/// @brief Creates the folder with its parents; failures are ignored (the write that follows reports them).
void ensure_dir(const std::filesystem::path& dir);

/// @brief Text as written to an output file: UTF-8 without a byte-order mark, every line break CR LF.
std::string to_output_text(std::string_view text);

/// @brief The file name of attempt `n` (0: "BASE.EXT", then "BASE (n).EXT"), the base cut at a
/// code-point boundary so that the whole name fits the file system's name limit.
std::string numbered_file_name(std::string_view base, unsigned long n, std::string_view ext);

/// @brief A file of an output format that could not be rendered or written.
class OutputError : public std::runtime_error {
 public:
  OutputError(std::string format, std::filesystem::path folder, std::string reason, std::exception_ptr cause = nullptr);
  const std::string& format() const { return format_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& reason() const { return reason_; }
  std::exception_ptr cause() const { return cause_; }

 private:
  std::string format_;
  std::filesystem::path folder_;
  std::string reason_;
  std::exception_ptr cause_;
};

/// @brief A name no save will ever reach; past it a folder is treated as unusable rather than looped on.
inline constexpr unsigned long MAX_FILE_NUMBER = 1'000'000;

/// @brief Creates BASE.EXT in `folder`, or the first free BASE (n).EXT with n up to `max_number`,
/// exclusively (never replacing a file, even when another save races for the same name) and writes
/// `data`. Throws OutputError (format `ext`) with the reason when the file cannot be created or
/// written, or when every name up to `max_number` is taken.
std::filesystem::path create_numbered_file(const std::filesystem::path& folder, std::string_view base,
                                           std::string_view ext, std::string_view data,
                                           unsigned long max_number = MAX_FILE_NUMBER);

/// @brief What writing one format needs from the save that calls it (part of its output plan).
struct OutputTools {
  RendererSet renderers;
  bool have_pdf = false;
  /// Called (at most once per save) when PDF is chosen but PDF support is missing.
  std::function<void()> show_pdf_dependency_warning;
  /// Creates a folder with its parents; `ensure_dir` when empty.
  std::function<void(const std::filesystem::path&)> ensure_dir;
  /// The edition name written into the timing record (the edition's crash-buffer name).
  std::string edition_name;
};

/// @brief Prints "Saved: PATH" on the console as one whole line, whatever other threads print.
void print_saved_line(const std::filesystem::path& path);

/// @brief Renders one format ("md", "html", "txt" or "pdf") and writes it into `folder` (created through
/// the context) as BASENAME.EXT or the first free "BASENAME (n).EXT" with n up to `max_number`, created
/// exclusively; the base name is made file-name safe first. Safe to call for several formats of one save
/// at once. Returns the path written (the caller prints its "Saved:" line), or absent for
/// "pdf" when PDF support is missing (the context's warning operation is called). Throws OutputError
/// when the format cannot be rendered or written; nothing of a failed file is left behind. `settings`
/// is the save's settings snapshot, handed to the renderer.
std::optional<std::filesystem::path> write_output_format(const OutputTools& ctx, const Json& settings,
                                                         const std::string& fmt, const std::filesystem::path& folder,
                                                         const std::string& basename, const std::string& title,
                                                         const std::string& url, const std::string& ts,
                                                         const std::vector<Message>& messages,
                                                         const std::optional<std::string>& tags, bool is_temporary_chat,
                                                         unsigned long max_number = MAX_FILE_NUMBER);

}  // namespace quillet
