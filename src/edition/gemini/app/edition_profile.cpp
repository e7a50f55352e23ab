/*
 * Assembles the edition's profile in one pass: fixed values first, then dialogs and renderers from
 * their own builders, then the URL rules and the operations lent by start-up. The profile is
 * returned by value, so the caller keeps no shared state with it.
 */
#include "edition/gemini/app/edition_profile.h"

#include "core/log/logger.h"
#include "edition/gemini/app/dialogs.h"
#include "edition/gemini/app/extension_names.h"
#include "edition/gemini/app/renderers.h"
#include "edition/gemini/url_rules.h"

namespace quillet::gemini {

std::optional<std::string> detect_project_from_title(const std::string&) {
  log_info("Project detection from title is skipped for Gemini");
  return std::nullopt;
}

EditionProfile build_gemini_profile(const ProfileContextOps& ops) {
  EditionProfile profile;
  profile.edition_name = "gemini";
  profile.default_title = "Gemini_Conversation";
  // The group takes letters, digits, `_` and `-` after `/app/`: `/app/ab12_c?x=1` yields `ab12_c`,
  // while a bare `/app/` does not match.
  profile.conv_id_regex = R"(/app/([A-Za-z0-9_\-]+))";
  profile.crash_buffer_subdir = "Gemini_Quillet/buffer";
  profile.crash_buffer_name = "gemini";
  profile.capabilities = Json{{"realtime", true}, {"toggle_topmost", true}};
  profile.enable_synth_index_reset = true;
  // The limits keep the program's values (`EditionLimits`).

  profile.dialogs = gemini_dialogs();
  // Has to follow the assignment of `gemini_dialogs()`, which would overwrite it. An empty
  // operation leaves the member as that function set it.
  if (ops.show_extension_setup_guide_if_needed)
    profile.dialogs.show_extension_setup_guide_if_needed = ops.show_extension_setup_guide_if_needed;
  profile.renderers = gemini_renderers();

  profile.is_restorable_chat_url = is_restorable_gemini_url;
  profile.is_temporary_chat_url = is_temporary_chat_url;
  profile.chat_kind_rule = gemini_chat_kind;
  profile.detect_project_from_title = detect_project_from_title;
  profile.persist_last_url = ops.persist_last_url;
  profile.sync_last_url_from_page = ops.sync_last_url_from_page;
  profile.default_local_extension_dir = default_local_extension_dir;
  profile.profile_has_installed_bridge_extension = ops.profile_has_installed_bridge_extension;
  return profile;
}

}  // namespace quillet::gemini
