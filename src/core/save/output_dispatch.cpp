/*
 * Chooses the formats and folder of a save, then renders and writes one format per call.
 * write_output_format gathers its arguments into a FormatJob and passes it to write_text_file for
 * md, html and txt, or to write_pdf_file for pdf. Text is rendered in memory before any file
 * exists, while a PDF is rendered into a reserved part file that is renamed once finished. Both
 * paths take their names from numbered_file_name and move to the next number when a name is taken.
 * Rendering and writing failures leave as OutputError, but missing PDF support gives an absent
 * result. The console mutex and the part-file counter are shared between threads.
 */
#include "core/save/output_dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <random>

#include "common/env.h"
#include "common/error_text.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/save/titles.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measurement. The result
// is rounded to whole milliseconds: 1.23456 becomes 1.235.
double seconds_since(SteadyClock::time_point start) {
  const double s = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return std::round(s * 1000.0) / 1000.0;
}

// Text and line end are written under one lock shared by all callers, so lines from formats
// written in parallel do not mix.
void console_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

// Exact, case-sensitive match: callers lower-case the name first, as output_formats_as_given does.
bool is_format_name(std::string_view name) {
  return std::find(OUTPUT_FORMAT_ORDER.begin(), OUTPUT_FORMAT_ORDER.end(), name) != OUTPUT_FORMAT_ORDER.end();
}

// Puts the named formats into writing order without repeats.
std::vector<std::string> in_writing_order(const std::vector<std::string>& names) {
  // Walking the fixed order instead of the input both sorts and removes repeats: {"pdf", "md",
  // "pdf"} gives {"md", "pdf"}.
  std::vector<std::string> out;
  for (std::string_view fmt : OUTPUT_FORMAT_ORDER)
    if (std::find(names.begin(), names.end(), fmt) != names.end()) out.emplace_back(fmt);
  return out;
}

std::vector<std::string> formats_from_setting(const Json& value) {
  return in_writing_order(output_formats_as_given(value));
}

// A settings value that is not an object, a missing key and an explicit null all give a null
// pointer, so callers treat the three alike. The pointer refers into `settings` and is valid only
// while that object is alive and unchanged.
const Json* find_value(const Json& settings, const std::string& key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() || it->is_null() ? nullptr : &*it;
}

// The kind flags take the environment only when the settings hold no value at all for them.
bool kind_flag(const Json& settings, const std::string& key) {
  // A value that is present but cannot be read as a boolean counts as off here and still keeps the
  // environment out; settings_or_env_truthy would go on to the environment in that case.
  if (find_value(settings, key)) return read_bool_setting(settings, key).value_or(false);
  if (auto env = get_env(key)) return text_truthy(*env);
  return false;
}

// The per-format subfolder switch: on unless the settings turn it off.
bool format_subfolder_flag(const Json& settings, const std::string& fmt) {
  return read_bool_setting(settings, "USE_" + ascii_upper(fmt) + "_SUBFOLDER").value_or(true);
}

// A format may have its own root, such as HTML_SAVE_DIRECTORY for "html". A missing, non-string or
// blank value falls back to the common save root. Only a bare "~" or "~" followed by a slash or
// backslash is expanded; "~name" is taken as an ordinary relative path.
fs::path format_root(const Json& settings, const std::string& fmt, const fs::path& save_root) {
  const Json* value = find_value(settings, ascii_upper(fmt) + "_SAVE_DIRECTORY");
  const std::string own = value && value->is_string() ? trim(value->get<std::string>()) : std::string();
  if (own.empty()) return save_root;
  if (own == "~" || starts_with(own, "~/") || starts_with(own, "~\\")) return platform::expand_user(own);
  return utf8_to_path(own);
}

// Windows opens a device instead of a file for these names, whatever extension follows.
bool is_reserved_device_name(std::string_view base) {
  // Only the part before the first dot counts, and spaces at its end are dropped: "con .txt" gives
  // "CON " and then "CON", which is reserved. COM1 to COM9 and LPT1 to LPT9 match, while COM0 and
  // COM10 do not.
  std::string stem = ascii_upper(base.substr(0, base.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (starts_with(stem, "COM") || starts_with(stem, "LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// The base every output file name starts with: never a path, never a device, never empty.
std::string output_base(const std::string& basename) {
  std::string base = make_filename_safe(basename);
  // A name made only of characters that strip_name_ends removes would say nothing, so it is
  // replaced through sanitize_title with the default chat title as fallback. The device check
  // comes last because it must see the final base: "CON" becomes "_CON".
  if (strip_name_ends(base).empty()) base = sanitize_title(basename, default_chat_title());
  return is_reserved_device_name(base) ? "_" + base : base;
}

void log_written(const OutputTools& ctx, const std::string& fmt, double render_s, double write_s, long long msgs) {
  log_info("PL-096 save stage timing",
           {{"vendor", ctx.edition_name}, {"fmt", fmt}, {"render_s", render_s}, {"write_s", write_s}, {"msgs", msgs}});
}

// One file of one format: what it is made from and where it goes.
struct FormatJob {
  // The reference members point at the arguments of write_output_format, so a job must not outlive
  // that call. `base` is held by value because output_base returns a new string.
  const OutputTools& ctx;
  const std::string& fmt;
  const fs::path& folder;
  std::string base;  // already file-name safe
  const std::string& title;
  const std::string& url;
  const std::string& ts;
  const std::vector<Message>& messages;
  const std::optional<std::string>& tags;
  bool is_temporary_chat;
  const Json& settings;  // the save's snapshot, handed to the renderer
  unsigned long max_number;
};

// Any name other than "md" and "html" gets the plain text renderer, so "pdf" has to be branched
// off before this point. The result is a reference into `renderers`, not a copy.
const TextRenderer& text_renderer(const RendererSet& renderers, const std::string& fmt) {
  return fmt == "md" ? renderers.markdown : fmt == "html" ? renderers.html : renderers.text;
}

// The operation supplied by the save wins; the free ensure_dir is used when that one is empty.
void make_folder(const FormatJob& job) { job.ctx.ensure_dir ? job.ctx.ensure_dir(job.folder) : ensure_dir(job.folder); }

fs::path write_text_file(const FormatJob& job) {
  make_folder(job);
  const TextRenderer& render = text_renderer(job.ctx.renderers, job.fmt);
  // An empty renderer slot is reported as an OutputError here, instead of as a bad function call
  // from the line that invokes it.
  if (!render) throw OutputError(job.fmt, job.folder, "no renderer for " + job.fmt);

  const auto render_start = SteadyClock::now();
  std::string text;
  try {
    text = render(job.title, job.url, job.ts, job.messages, job.tags, job.is_temporary_chat, job.settings);
  } catch (...) {
    const auto error = std::current_exception();
    // The original exception travels along as the cause, so a caller can still inspect its type.
    // Nothing has to be removed, as the file is created only after rendering has succeeded.
    throw OutputError(job.fmt, job.folder, exception_message(error), error);
  }
  const double render_s = seconds_since(render_start);

  const auto write_start = SteadyClock::now();
  fs::path path = create_numbered_file(job.folder, job.base, job.fmt, to_output_text(text), job.max_number);
  log_written(job.ctx, job.fmt, render_s, seconds_since(write_start), static_cast<long long>(job.messages.size()));
  return path;
}

// A warning that itself throws is logged and dropped, so write_pdf_file can still return its
// absent result.
void warn_pdf_unavailable(const OutputTools& ctx) {
  try {
    if (ctx.show_pdf_dependency_warning) ctx.show_pdf_dependency_warning();
  } catch (...) {
    log_swallowed_exception("PDF dependency warning failed");
  }
}

// The error code overload keeps a failed removal from throwing and hiding the failure that led to
// the cleanup.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A hidden file in `folder` that no other save holds, for a PDF being written. Only a finished PDF
// gets its real name, so a crash while rendering never leaves an empty or cut file under it.
fs::path reserve_part_file(const FormatJob& job) {
  // The counter separates names made by threads of this process, and the random part separates
  // processes that use the same folder. Each thread has its own generator, so drawing a number
  // needs no lock.
  static std::atomic<unsigned long long> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".quillet-" + std::to_string(random()) + "-" + std::to_string(++counter) + ".pdf.part";
    std::string error;
    // Creating the empty file is what reserves the name. A collision leads to another draw, up to
    // 100 times, while any other failure ends the attempt at once.
    switch (create_file_exclusive(job.folder / name, {}, &error)) {
      case ExclusiveResult::created:
        return job.folder / name;
      case ExclusiveResult::exists:
        continue;
      case ExclusiveResult::failed:
        throw OutputError("pdf", job.folder, error);
    }
  }
  throw OutputError("pdf", job.folder, "no free name for the file being written");
}

// Gives the finished PDF its name: BASE.pdf or the first free "BASE (n).pdf", never replacing a file.
fs::path publish_numbered(const FormatJob& job, const fs::path& part) {
  for (unsigned long n = 0; n <= job.max_number; ++n) {
    fs::path path = job.folder / utf8_to_path(numbered_file_name(job.base, n, "pdf"));
    std::string error;
    // The rename is tried first and the reason for a failure looked up afterwards, because
    // checking for a free name beforehand would leave a gap for another save. If something exists
    // at the target, the name is taken and the next number is tried; otherwise the error is a real
    // one and is thrown. symlink_status does not follow links, so a dangling link also counts as
    // taken.
    if (rename_no_replace(part, path, &error)) return path;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) throw std::runtime_error(error);
  }
  throw std::runtime_error("no free file name");
}

// The PDF renderer writes the file itself, into a hidden file of its own; the finished file is then
// renamed to the first free name, exclusively, so a racing save cannot take the same name and
// nothing existing is replaced.
std::optional<fs::path> write_pdf_file(const FormatJob& job) {
  // Support is checked before the folder is made, so a save without PDF support leaves no empty
  // folder behind from this format.
  if (!job.ctx.have_pdf || !job.ctx.renderers.pdf) {
    warn_pdf_unavailable(job.ctx);
    return std::nullopt;
  }
  make_folder(job);
  fs::path part;
  try {
    part = reserve_part_file(job);
  } catch (const OutputError& e) {
    console_line("[WARN] PDF save failed: " + e.reason());
    throw;
  }

  const auto start = SteadyClock::now();
  std::exception_ptr failure;
  fs::path path;
  try {
    if (!job.ctx.renderers.pdf(job.title, job.url, job.ts, job.messages, part, job.tags, job.is_temporary_chat,
                               job.settings))
      throw std::runtime_error("the PDF renderer reported a failure");
    std::error_code ec;
    // On an error file_size returns the largest possible value, not 0, so `ec` has to be tested as
    // well. The comparison stands first because that call is what sets `ec`.
    if (fs::file_size(part, ec) == 0 || ec) throw std::runtime_error("the PDF renderer wrote nothing");
    path = publish_numbered(job, part);
  } catch (const PdfSupportUnavailable&) {
    remove_quietly(part);
    warn_pdf_unavailable(job.ctx);
    return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Whatever went wrong after the reservation, whether in rendering, the size check or the
    // rename, the part file is removed before the error is passed on.
    remove_quietly(part);
    const std::string reason = exception_message(failure);
    console_line("[WARN] PDF save failed: " + reason);
    throw OutputError("pdf", job.folder, reason, failure);
  }
  // The renderer writes its own file, so rendering and writing cannot be timed apart: the whole
  // time is logged as rendering and the write time as 0.
  log_written(job.ctx, "pdf", seconds_since(start), 0.0, static_cast<long long>(job.messages.size()));
  return path;
}

// Bytes (POSIX) or UTF-16 units (Windows) a code point takes in a file name.
std::size_t name_units(char32_t c) {
#ifdef _WIN32
  return c > 0xFFFF ? 2 : 1;
#else
  // UTF-8 lengths: "a" takes 1 byte, "é" 2, "あ" 3 and an emoji above U+FFFF 4.
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
#endif
}

constexpr std::size_t kMaxNameUnits = 255;

/// The longest run of whole code points from the start of `text` that takes at most `budget` name units.
std::string fit_name_units(std::string_view text, std::size_t budget) {
  std::u32string kept;
  for (char32_t c : utf8_to_u32(text)) {
    const std::size_t units = name_units(c);
    // Stops at the first code point that does not fit instead of looking for a shorter one later,
    // so the result is always a prefix. With a budget of 7 on POSIX, "あああ" keeps two characters (6
    // bytes).
    if (units > budget) break;
    budget -= units;
    kept.push_back(c);
  }
  return u32_to_utf8(kept);
}

}  // namespace

// The base class is initialised before the members, so the message is built from the arguments
// before they are moved away.
OutputError::OutputError(std::string format, fs::path folder, std::string reason, std::exception_ptr cause)
    : std::runtime_error(format + " output could not be saved in " + path_to_utf8(folder) + ": " + reason),
      format_(std::move(format)),
      folder_(std::move(folder)),
      reason_(std::move(reason)),
      cause_(std::move(cause)) {}

void print_saved_line(const fs::path& path) { console_line("Saved: " + path_to_utf8(path)); }

// Accepts a comma-separated text or an array. Array items that are not strings are skipped, and
// any other kind of value gives an empty list. " PDF, md,docx,pdf" gives {"pdf", "md"}.
std::vector<std::string> output_formats_as_given(const Json& value) {
  std::vector<std::string> entries;
  if (value.is_string()) {
    entries = split(value.get<std::string>(), ',');
  } else if (value.is_array()) {
    for (const Json& item : value)
      if (item.is_string()) entries.push_back(item.get<std::string>());
  }
  std::vector<std::string> names;
  for (const std::string& entry : entries) {
    std::string name = ascii_lower(trim(entry));
    if (is_format_name(name) && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> current_output_set(const Json& settings) {
  try {
    // A variable that is set but names no known format does not end the search:
    // OUTPUT_FORMATS=docx falls through to OUTPUT_FORMAT and then to the settings. The text is
    // wrapped in a Json string so that it passes through the same parser as a settings value.
    for (const char* name : {"OUTPUT_FORMATS", "OUTPUT_FORMAT"})
      if (auto env = get_env(name)) {
        auto formats = formats_from_setting(Json(*env));
        if (!formats.empty()) return formats;
      }
    if (const Json* value = find_value(settings, "OUTPUT_FORMAT")) {
      auto formats = formats_from_setting(*value);
      if (!formats.empty()) return formats;
    }
  } catch (...) {
    log_swallowed_exception("output formats could not be read");
  }
  return {"html"};
}

std::vector<std::string> current_output_set() { return current_output_set(load_settings()); }

// A settings value that cannot be read as a boolean is treated as absent, so the environment and
// then the default decide.
bool settings_or_env_truthy(const Json& settings, const std::string& key, bool default_value) {
  if (auto flag = read_bool_setting(settings, key)) return *flag;
  if (auto env = get_env(key)) return text_truthy(*env);
  return default_value;
}

// The ends are stripped twice because cutting to the name limit can expose a new dot, space or
// underscore at the end. The fallback is returned as it is, without any of these steps.
std::string kind_subfolder_name(std::string_view text, std::string_view fallback) {
  std::string name =
      strip_name_ends(fit_name_units(strip_name_ends(replace_invalid_chars(trim_unicode(text))), kMaxNameUnits));
  return name.empty() ? std::string(fallback) : name;
}

std::optional<std::string> project_subfolder_name(std::string_view project) {
  // Forbidden characters are replaced before the ends are stripped, so that what a leading "../"
  // turns into is removed as well.
  std::string name = strip_name_ends(trim_unicode(replace_invalid_chars(project)));
  // Cutting may leave a trailing dot or space, which Windows drops from folder names silently.
  // Folder names are limited in bytes (UTF-16 units on Windows) as well: 86 Japanese characters already exceed it.
  name = strip_name_ends(fit_name_units(utf8_truncate(name, PROJECT_FOLDER_MAX_CHARS), kMaxNameUnits));
  if (name.empty()) return std::nullopt;
  return name;
}

// Folders nest in a fixed order: root, format, conversation kind, project. The kinds are tested
// independently, so a chat that is both temporary and a group chat gets both folders when both
// flags are on. Appending an absolute path with /= would discard everything before it, which is
// why the translated and project names are cleaned into single folder names first.
fs::path output_dir_for(const std::string& fmt, const fs::path& save_root, bool is_temporary_chat,
                        const std::optional<std::string>& project, bool is_group_chat, bool is_code_chat,
                        const Json& settings) {
  fs::path dir = format_root(settings, fmt, save_root);
  if (format_subfolder_flag(settings, fmt)) dir /= fmt;
  struct Kind {
    bool applies;
    const char* flag;
    const char* key;
    const char* fallback;
  };
  const Kind kinds[] = {
      {is_temporary_chat, "USE_TEMPORARY_CHAT_SUBFOLDER", "title.temporary_chat", "一時チャット"},
      {is_group_chat, "USE_GROUP_CHAT_SUBFOLDER", "title.group_chat", "グループチャット"},
      {is_code_chat, "USE_CODE_CHAT_SUBFOLDER", "title.code_chat", "コード"},
  };
  for (const Kind& kind : kinds)
    if (kind.applies && kind_flag(settings, kind.flag))
      dir /= utf8_to_path(kind_subfolder_name(t(kind.key, std::string(kind.fallback)), kind.fallback));
  if (project && settings_or_env_truthy(settings, "USE_PROJECT_SUBFOLDER", false))
    if (auto name = project_subfolder_name(*project)) dir /= utf8_to_path(*name);
  return dir;
}

void ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
}

std::string to_output_text(std::string_view text) {
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  // A page is mostly long lines: the stretches between line ends are copied whole. Each search
  // starts where the last one left off, so a lone carriage return far ahead is looked for once.
  std::size_t copied = 0, next_lf = text.find('\n'), next_cr = text.find('\r');
  while (copied < text.size()) {
    // A position is searched again only once it lies behind `copied`. The not-found value is the
    // largest size_t, so a character that no longer occurs is never looked for again.
    if (next_lf < copied) next_lf = text.find('\n', copied);
    if (next_cr < copied) next_cr = text.find('\r', copied);
    const std::size_t end = std::min(next_lf, next_cr);
    if (end == std::string_view::npos) break;
    out.append(text.data() + copied, end - copied);
    out += "\r\n";
    // CR LF is skipped as one break, a lone CR or LF as one character. For a, CR, LF, b, CR, c the
    // first break ends at index 3 and the second at 5, giving a, CR LF, b, CR LF, c.
    copied = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

std::string numbered_file_name(std::string_view base, unsigned long n, std::string_view ext) {
  const std::string suffix = (n ? " (" + std::to_string(n) + ")" : std::string()) + "." + std::string(ext);
  std::size_t budget = kMaxNameUnits;
  // The suffix is paid for first and the base gets the rest, so number and extension survive any
  // cut: " (2).md" takes 7 units and leaves 248. The min keeps the unsigned budget from wrapping
  // below zero with a very long extension.
  for (char32_t c : utf8_to_u32(suffix)) budget -= std::min(budget, name_units(c));
  return fit_name_units(base, budget) + suffix;
}

fs::path create_numbered_file(const fs::path& folder, std::string_view base, std::string_view ext,
                              std::string_view data, unsigned long max_number) {
  // The limit is inclusive: with `max_number` 1, both BASE.EXT and BASE (1).EXT are tried. Only a
  // taken name moves on to the next number; any other failure would likely repeat for every name
  // and is thrown at once.
  for (unsigned long n = 0; n <= max_number; ++n) {
    fs::path path = folder / utf8_to_path(numbered_file_name(base, n, ext));
    std::string error;
    switch (create_file_exclusive(path, data, &error)) {
      case ExclusiveResult::created:
        return path;
      case ExclusiveResult::exists:
        continue;
      case ExclusiveResult::failed:
        throw OutputError(std::string(ext), folder, error);
    }
  }
  throw OutputError(std::string(ext), folder, "no free file name");
}

std::optional<fs::path> write_output_format(const OutputTools& ctx, const Json& settings, const std::string& fmt,
                                            const fs::path& folder, const std::string& basename,
                                            const std::string& title, const std::string& url, const std::string& ts,
                                            const std::vector<Message>& messages,
                                            const std::optional<std::string>& tags, bool is_temporary_chat,
                                            unsigned long max_number) {
  // The name is checked first because it becomes the file extension and selects the renderer,
  // where an unknown name would pass as plain text.
  if (!is_format_name(fmt)) throw OutputError(fmt, folder, "unknown output format");
  const FormatJob job{ctx, fmt,      folder, output_base(basename), title,    url,
                      ts,  messages, tags,   is_temporary_chat,     settings, max_number};
  if (fmt == "pdf") return write_pdf_file(job);
  return write_text_file(job);
}

}  // namespace quillet
