#pragma once
// The edition as the shared core sees it: its values, its time limits, its window operations and
// its renderers. Built once when the main loop starts and shared, read-only, by every stage of a
// save, the widget dispatcher and the import. Tests change a member of it and nothing else.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/json.h"
#include "core/edition_profile/dialogs.h"
#include "core/model/document.h"
#include "core/render/renderer_contract.h"

namespace quillet {

using Seconds = std::chrono::duration<double>;

/// @brief A step on the save worker: its spinner shows once the step lasts longer than
/// `show_after`, and then stays at least `min_show`.
struct SpinnerTiming {
  std::chrono::milliseconds show_after{250};
  std::chrono::milliseconds min_show{500};
};

/// @brief The wait that follows a `widget_save_pending`: widget actions are drained every
/// `drain_every`, its window shows after `show_after`.
struct SavePendingTiming {
  std::chrono::milliseconds drain_every{50};
  std::chrono::milliseconds show_after{250};
};

/// @brief Every time limit of the bridge and the save pipeline, with the program's values.
struct EditionLimits {
  Seconds bridge_runtime_max_age{8.5};    // bridge state younger than this counts as current
  Seconds bridge_action_max_age{2.5};     // ... and this young right before a save action
  Seconds realtime_request_timeout{7.0};  // wait for a realtime buffer or a quick snapshot
  Seconds snapshot_timeout{25.0};         // wait for a full snapshot
  Seconds status_wait{6.0};               // wait for a page status before a save in extension mode
  Seconds unsupported_page_retry{3.0};    // second wait after an "unsupported page" status
  Seconds realtime_reuse_max_age{3.0};    // a realtime snapshot this young is saved as it stands
  Seconds poll_interval{0.15};            // pause between two looks at the bridge state
  SpinnerTiming spinner;
  SavePendingTiming save_pending;
};

struct EditionProfile {
  // Identity.
  std::string edition_name;         // service word of the import ledger and the timing log
  std::string default_title;        // title when the page gives none
  std::string conv_id_regex;        // RE2; the first group of the first match is the conversation id
  std::string crash_buffer_subdir;  // relative to the local application-data folder
  std::string crash_buffer_name;    // edition tag in crash-buffer file names
  std::set<std::string> generic_title_set;
  Json capabilities = Json::object();     // copied into the widget state
  bool enable_synth_index_reset = false;  // synthetic message numbers restart with every realtime batch

  EditionLimits limits;
  Dialogs dialogs;
  RendererSet renderers;  // an empty member is a format this build cannot write
  bool have_pdf() const { return static_cast<bool>(renderers.pdf); }

  // The edition's URL rules and the run's operations; an empty member is skipped.
  std::function<bool(const std::string& url)> is_restorable_chat_url;  // empty: every URL is
  std::function<bool(const std::string& url)> is_temporary_chat_url;
  std::function<std::optional<std::string>(const std::string& title)> detect_project_from_title;
  std::function<void(const std::string& url)> persist_last_url;
  std::function<void(const std::string& url)> sync_last_url_from_page;
  std::function<std::optional<std::filesystem::path>()> default_local_extension_dir;
  std::function<bool()> profile_has_installed_bridge_extension;
  std::function<ChatKind(const std::string& url)> chat_kind_rule;  // empty: every chat is a plain one

  /// @brief The kind of chat at `url` (group, code) by the edition's rule; a plain chat without one.
  ChatKind chat_kind_of(const std::string& url) const { return chat_kind_rule ? chat_kind_rule(url) : ChatKind{}; }
};

}  // namespace quillet
