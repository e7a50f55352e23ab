// The process logger: one spdlog logger with a console output, `run_latest.log`, the lazily
// opened error log, plus the descriptor of `fault_latest.log` for the fatal-fault dump. One
// mutex serialises records and output changes, so records never interleave and the error log
// can be attached while other threads log.
#include "core/log/logger.h"

#include <spdlog/formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/env.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/log/crash_report.h"
#include "core/log/log_folder.h"
#include "core/log/log_format.h"
#include "core/log/log_pruning.h"
#include "core/registry/tool_registry.h"
#include "platform/fault_dump.h"
#include "platform/folders.h"
#include "platform/report.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

enum class Level { debug, info, warning, error };

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warning:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Folds spdlog's levels into four words: trace counts as DEBUG, and critical falls to ERROR
// through the default.
const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    default:
      return "ERROR";
  }
}

// "[LEVEL] message" on the console; "YYYY-MM-DD HH:MM:SS [LEVEL] NAME - message" in files.
class RecordFormatter final : public spdlog::formatter {
 public:
  RecordFormatter(bool file_format, std::string name, std::shared_ptr<const HomePathSanitizer> sanitizer)
      : file_format_(file_format), name_(std::move(name)), sanitizer_(std::move(sanitizer)) {}

  // Builds the whole line before sanitising it, so a home path in the logger name is replaced as
  // well as one in the message. A message of several lines gets the prefix on its first line only.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line;
    if (file_format_) line = local_display_time(msg.time) + " ";
    line += "[";
    line += level_name(msg.level);
    line += "] ";
    if (file_format_) line += name_ + " - ";
    line.append(msg.payload.data(), msg.payload.size());
    line = sanitizer_->apply(std::move(line));
    line += '\n';
    dest.append(line.data(), line.data() + line.size());
  }

  // spdlog clones a formatter when it needs one per sink; the copies share one sanitizer through
  // the const pointer.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RecordFormatter>(*this); }

 private:
  bool file_format_;
  std::string name_;
  std::shared_ptr<const HomePathSanitizer> sanitizer_;
};

std::optional<std::string> home_text() {
  auto home = platform::known_home_dir();
  return home ? std::optional<std::string>(home->string()) : std::nullopt;
}

std::string logger_name() { return tool_id(); }

// Declared ahead because `start_locked` installs it, while its body needs the public log functions
// defined further down.
void log_platform_report(platform::ReportLevel level, const std::string& message, const Json& details);

// Owns the outputs and the state of the current start. Methods ending in `_locked` expect `mutex_`
// to be held by the caller. The mutex is not recursive, so they must write through `write_locked`
// and not through `log` or the public log functions, which would lock it again and deadlock.
class AppLogger {
 public:
  static AppLogger& instance() {
    // Never destroyed: threads and static destructors may log until the process is gone.
    static AppLogger* logger = new AppLogger();
    return *logger;
  }

  // Without a folder this repeats the `started_` test under the lock: when two threads make the
  // first log call together, the second one returns here instead of reopening the outputs. With a
  // folder it restarts even a running logger.
  void start(const std::optional<fs::path>& folder) {
    std::lock_guard lock(mutex_);
    if (started_ && !folder) return;
    start_locked(folder);
  }

  // Starting comes before the lock because `start` takes the same mutex. The error log is opened
  // before the write, so the record that caused the opening is also in that file.
  void log(Level level, const std::string& text, bool open_error_log) {
    ensure_started();
    std::lock_guard lock(mutex_);
    if (open_error_log) open_error_log_locked();
    write_locked(level, text);
  }

  fs::path folder() {
    ensure_started();
    std::lock_guard lock(mutex_);
    return folder_;
  }

  // Unlike `folder`, this does not start the logger; before the start there is no error log and
  // the result is absent.
  std::optional<fs::path> error_path() {
    std::lock_guard lock(mutex_);
    return error_path_;
  }

 private:
  // The inner block releases the mutex before `start` locks it again.
  void ensure_started() {
    {
      std::lock_guard lock(mutex_);
      if (started_) return;
    }
    start(std::nullopt);
  }

  void start_locked(const std::optional<fs::path>& folder) {
    // Set before the steps that may throw, so a start that fails halfway is not repeated by each
    // later log call; `write_locked` copes with a missing `logger_`.
    started_ = true;
    name_ = logger_name();
    // Must be ready before the outputs are opened, because each formatter takes its own copy of
    // this pointer.
    sanitizer_ = std::make_shared<const HomePathSanitizer>(home_text());
    std::optional<fs::path> unwritable;
    if (folder) {
      folder_ = *folder;
      std::error_code ec;
      // The error code is not examined: if the folder cannot be made, opening the files in it
      // fails and is handled there, and the console still works.
      fs::create_directories(folder_, ec);
    } else {
      LogFolderChoice choice = default_log_folder();
      folder_ = choice.folder;
      unwritable = choice.unwritable;
    }
    try {
      // Runs before this start opens its own files. A failed clean-up is dropped so that logging
      // still starts.
      prune_log_folder(folder_, log_retention_setting("LOG_RETENTION_DAYS", kDefaultLogRetentionDays),
                       log_retention_setting("LOG_RETENTION_MAX_ERROR_FILES", kDefaultMaxErrorLogFiles));
    } catch (...) {
    }
    open_outputs_locked();
    open_fault_file_locked();
    write_environment_block_locked();
    // This warning waits until the outputs are open, since on a first start `write_locked` would
    // drop it while `logger_` is null.
    if (unwritable) {
      write_locked(Level::warning,
                   "Log folder is not writable; logging to the state folder" +
                       format_context_block({{"wanted", unwritable->string()}, {"using", folder_.string()}}));
    }
    // The new `logger_` does not carry the error sink of an earlier start. Clearing both members
    // makes the next error open a new file in the new folder.
    error_sink_.reset();
    error_path_.reset();
    install_uncaught_exception_hooks();
    platform::set_report_sink(log_platform_report);
  }

  // Each output has its own try block, so a run log that cannot be opened leaves the console
  // working and the other way round. With neither, the logger has no sinks and records go nowhere.
  void open_outputs_locked() {
    std::vector<spdlog::sink_ptr> sinks;
    try {
      auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
      console->set_formatter(std::make_unique<RecordFormatter>(false, name_, sanitizer_));
      console->set_level(spdlog::level::info);
      sinks.push_back(console);
    } catch (...) {
    }
    try {
      auto run_log = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder_ / "run_latest.log").string(), true);
      run_log->set_formatter(std::make_unique<RecordFormatter>(true, name_, sanitizer_));
      run_log->set_level(spdlog::level::info);
      sinks.push_back(run_log);
    } catch (...) {
    }
    logger_ = std::make_shared<spdlog::logger>(name_, sinks.begin(), sinks.end());
    // The logger passes debug records on, but its sinks, here and in `open_error_log_locked`, are
    // set to info and leave them out.
    logger_->set_level(spdlog::level::debug);
    // Debug is the lowest level used here, so each record is flushed as it is written and is not
    // left in a buffer if the process dies right after.
    logger_->flush_on(spdlog::level::debug);
    // A line that cannot be written is dropped for that output only, without a message.
    logger_->set_error_handler([](const std::string&) {});
  }

  // On a restart the new descriptor is registered, or the dump disabled, before the previous file
  // is closed. In the other order a fault in between would write to a closed descriptor, or to an
  // unrelated file that had been given the same number.
  void open_fault_file_locked() {
    std::FILE* previous = fault_file_;
    fault_file_ = std::fopen((folder_ / "fault_latest.log").string().c_str(), "w");
    if (fault_file_) {
      std::setvbuf(fault_file_, nullptr, _IOLBF, 0);
#ifdef _WIN32
      const int fault_fd = _fileno(fault_file_);
#else
      const int fault_fd = fileno(fault_file_);
#endif
      if (!platform::enable_fault_dump(fault_fd)) {
        std::fclose(fault_file_);
        fault_file_ = nullptr;
      }
    }
    if (!fault_file_) platform::disable_fault_dump();
    if (previous) std::fclose(previous);
  }

  // The block is collected completely before it is written, so a fact that cannot be collected
  // leaves out the whole block instead of cutting it short. It goes out as one record.
  void write_environment_block_locked() {
    std::string block;
    try {
      block = "=== Startup Environment ===";
      for (const auto& line : environment_lines()) block += "\n  " + line;
    } catch (...) {
      return;
    }
    write_locked(Level::info, block);
  }

  // An existing sink ends the call at once, so there is one error log per start. `error_sink_` and
  // `error_path_` are set only after the file is open and attached. Changing the sink list needs
  // `mutex_`, because spdlog does not guard that list against a record being written at the same
  // time.
  void open_error_log_locked() {
    if (error_sink_ || !logger_) return;
    const fs::path path = folder_ / ("error_" + local_file_stamp() + ".log");
    try {
      std::error_code ec;
      fs::create_directories(folder_, ec);  // the folder may have been removed under us
      // Opened for appending, so if the name is already taken, as by two starts within the same
      // second, the earlier lines stay.
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
      sink->set_formatter(std::make_unique<RecordFormatter>(true, name_, sanitizer_));
      sink->set_level(spdlog::level::info);
      logger_->sinks().push_back(sink);
      error_sink_ = sink;
      error_path_ = path;
    } catch (...) {
      return;  // the next qualifying call tries again
    }
    // These two lines go to the console and the run log as well, which is how a reader of those
    // finds the error log.
    write_locked(Level::info, "=== " + display_name_of(name_) + " Log Started ===");
    write_locked(Level::info, "Log file: " + path.string());
  }

  // The text is handed over as a plain string view, not as a format string, so braces from JSON
  // values in a context block stay as they are.
  void write_locked(Level level, const std::string& text) {
    if (!logger_) return;
    try {
      logger_->log(to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
    } catch (...) {
    }
  }

  // Guards the members below.
  std::mutex mutex_;
  bool started_ = false;
  std::string name_;
  fs::path folder_;
  std::shared_ptr<const HomePathSanitizer> sanitizer_;
  std::shared_ptr<spdlog::logger> logger_;
  // Must stay open while the fault dump is enabled, since the dump holds only its descriptor.
  std::FILE* fault_file_ = nullptr;
  // Null until the error log is open; `open_error_log_locked` uses it as its "already done" mark.
  spdlog::sink_ptr error_sink_;
  std::optional<fs::path> error_path_;
};

// Puts the message first, then the context block, then the traceback. It runs before `log` takes
// the mutex, so a slow stack walk does not hold up other threads.
std::string compose(std::string_view message, const LogContext& context, const std::exception_ptr& exception) {
  std::string text(message);
  text += format_context_block(context);
  // Two frames (this function and the log call) belong to the logger, not to the caller. In a
  // terminate handler the stack still holds the throw machinery, which tells a reader nothing.
  if (exception) text += "\n" + format_traceback(exception, stack_up_to_throw_site(platform::stack_trace_text(2)));
  return text;
}

// The common way of the public log calls into the logger. A failure while composing or starting
// loses the record but never reaches the caller, who may be inside a catch block.
void emit(Level level, std::string_view message, const LogContext& context, const std::exception_ptr& exception,
          bool open_error_log) noexcept {
  try {
    AppLogger::instance().log(level, compose(message, context, exception), open_error_log);
  } catch (...) {
  }
}

// Asked anew at each `log_info`. The value is trimmed and lower-cased first, so " TRUE " counts,
// while "on" does not.
bool info_to_file() {
  const auto value = get_env("LOG_INFO_TO_FILE");
  if (!value) return false;
  const std::string word = ascii_lower(trim(*value));
  return word == "1" || word == "true" || word == "yes";
}

Level level_from_text(std::string_view text) {
  const std::string word = ascii_lower(trim(text));
  if (word == "error") return Level::error;
  if (word == "warning" || word == "warn") return Level::warning;
  return Level::info;
}

// `insert` reports true only for a new key, so test and marking are one step under the lock. The
// set is never destroyed, so calls from static destructors still find it. It only grows: keys with
// changing text would pile up.
bool first_occurrence(const std::string& key) {
  static std::mutex seen_mutex;
  static auto* seen = new std::unordered_set<std::string>();
  std::lock_guard lock(seen_mutex);
  return seen->insert(key).second;
}

}  // namespace

void init_logging(const std::optional<fs::path>& folder) {
  try {
    AppLogger::instance().start(folder);
  } catch (...) {
  }
}

fs::path log_folder() {
  try {
    return AppLogger::instance().folder();
  } catch (...) {
    return fs::path("info_log");
  }
}

std::optional<fs::path> error_log_path() {
  try {
    return AppLogger::instance().error_path();
  } catch (...) {
    return std::nullopt;
  }
}

void log_debug(std::string_view message) { emit(Level::debug, message, {}, nullptr, false); }

void log_info(std::string_view message, const LogContext& context) {
  bool open_error_log = false;
  try {
    open_error_log = info_to_file();
  } catch (...) {
  }
  emit(Level::info, message, context, nullptr, open_error_log);
}

void log_warning(std::string_view message, const LogContext& context) {
  emit(Level::warning, message, context, nullptr, false);
}

void log_error(std::string_view message, const LogContext& context, bool exc_info) {
  // Outside a catch block `std::current_exception()` is null, and `compose` then leaves the
  // traceback out.
  emit(Level::error, message, context, exc_info ? std::current_exception() : nullptr, true);
}

void log_error(std::string_view message, const LogContext& context, const std::exception_ptr& exception) {
  emit(Level::error, message, context, exception, true);
}

void log_exception(std::string_view message, std::string_view level, const LogContext& context) {
  // The level used if reading `level` itself throws.
  Level parsed = Level::warning;
  try {
    parsed = level_from_text(level);
  } catch (...) {
  }
  emit(parsed, message, context, std::current_exception(), parsed == Level::error);
}

void log_swallowed_exception(std::string_view message, const LogContext& context, std::string_view level) {
  bool visible = false;
  try {
    visible = env_truthy("LOG_SWALLOWED_EXCEPTIONS");
  } catch (...) {
  }
  if (visible) log_exception(message, level, context);
}

void log_swallowed_exception_once(std::string_view key, std::string_view message, const LogContext& context,
                                  std::string_view level) {
  bool first = true;
  try {
    // A blank key falls back to the message: key "  " with message "Load failed" is remembered as
    // "Load failed". Calls with both blank share the single entry "(empty)".
    std::string effective = trim(key);
    if (effective.empty()) effective = trim(message);
    if (effective.empty()) effective = "(empty)";
    first = first_occurrence(effective);
  } catch (...) {
    first = true;  // without the bookkeeping, behave as the plain call
  }
  if (first) log_swallowed_exception(message, context, level);
}

namespace {

void log_platform_report(platform::ReportLevel level, const std::string& message, const Json& details) {
  switch (level) {
    case platform::ReportLevel::info:
      log_info(message, details);
      break;
    case platform::ReportLevel::warning:
      log_warning(message, details);
      break;
    case platform::ReportLevel::swallowed_exception:
      // The exception is not part of the report: a traceback appears only if the report is made
      // while the exception is still being handled on this thread.
      log_swallowed_exception(message, details);
      break;
  }
}

}  // namespace

}  // namespace quillet
