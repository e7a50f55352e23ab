/*
 * Finds an edition's program or running receiver, starts it when needed and builds the address of
 * its import page. An edition counts as running only when its bridge-info file parses and the
 * health check at that host and port answers for its tool id. Both open_any and handoff go from
 * find_target to that check, and fall back to starting the program and polling. The difference is
 * at the end: open_any opens the browser itself, while handoff returns the address to its caller.
 */
#include "core/import/launcher.h"

#include <cctype>
#include <thread>

#include "common/env.h"
#include "common/file_io.h"
#include "common/health_probe.h"
#include "common/path_text.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/import/vendor_reader.h"
#include "core/log/logger.h"
#include "core/receiver/bridge_info_file.h"
#include "platform/default_browser.h"
#include "platform/detached_process.h"
#include "platform/native_host_registry.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReceiverEnvPrefix = "QUILLET_LOCAL_RECEIVER_";

std::optional<EditionRow> row_of(ExportKind kind) {
  for (const EditionRow& row : edition_table())
    if (row.kind == kind) return row;
  return std::nullopt;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

/// The file name of an edition's program on this system.
std::string program_file_name(const std::string& tool_id) {
#ifdef _WIN32
  return tool_id + ".exe";
#else
  // Lower case matters on case-sensitive file systems: ChatGPT_Quillet is looked for as
  // chatgpt_quillet.
  return ascii_lower(tool_id);
#endif
}

/// The edition's program beside the native host the installer registered, in the layouts it uses.
std::optional<fs::path> program_beside_host(const fs::path& host, const std::string& tool_id) {
  const std::string exe = program_file_name(tool_id);
  // For a host at /apps/nmh/host this is /apps, so the first candidates are /apps/<exe> and
  // /apps/<tool_id>/<exe>; the host's own folder, /apps/nmh, comes last. The first existing file
  // wins.
  const fs::path grandparent = host.parent_path().parent_path();
  for (const fs::path& candidate :
       {grandparent / exe, grandparent / tool_id / exe, grandparent / tool_id / "build_exe" / "dist" / tool_id / exe,
        host.parent_path() / exe})
    if (is_file(candidate)) return candidate;
  return std::nullopt;
}

// Goes from the registered manifest to its "path" entry, the native host, and from there to the
// program near it. A missing or malformed step gives nothing, and the host file itself must exist,
// so a registration left behind without its files does not count.
std::optional<fs::path> registered_program(const EditionRow& row) {
  const auto manifest_path = platform::registered_native_host_manifest(row.host_name);
  if (!manifest_path) return std::nullopt;
  const std::optional<std::string> text = read_file(*manifest_path);
  const std::optional<RawJson> manifest = text ? parse_outside_json(*text) : std::nullopt;
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto host = manifest->find("path");
  if (host == manifest->end() || !host->is_string()) return std::nullopt;
  const fs::path host_path = utf8_to_path(host->get<std::string>());
  if (!is_file(host_path)) return std::nullopt;
  return program_beside_host(host_path, row.tool_id);
}

fs::path bridge_info_path(const std::string& tool_id) {
  return receiver_state_folder(tool_id) / "extension_bridge.json";
}

std::optional<BridgeInfo> ready_now(const std::string& tool_id) {
  auto info = read_bridge_info(tool_id);
  if (info && is_alive(*info, tool_id)) return info;
  return std::nullopt;
}

// Captures the path by value, so the operation stays valid after the target it came from is gone.
StartOperation starter_of(const fs::path& program) {
  return [program](std::string& error) { return start_edition(program, error); };
}

}  // namespace

std::vector<EditionRow> edition_table() {
  // The activity-page export's edition takes its names from the wire word its reader registers.
  const std::string word = export_kind_value(ExportKind::takeout);
  std::string tool = word;
  // Only the first letter is raised; the cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  if (!tool.empty()) tool[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tool[0])));
  return {
      {ExportKind::chatgpt, "ChatGPT_Quillet", "com.quillet.chatgpt_nmh"},
      {ExportKind::claude, "Claude_Quillet", "com.quillet.claude_nmh"},
      {ExportKind::takeout, tool + "_Quillet", "com.quillet." + word + "_nmh"},
  };
}

std::optional<HandoffTarget> find_target(ExportKind kind) {
  const auto row = row_of(kind);
  if (!row) return std::nullopt;
  HandoffTarget target{kind, row->tool_id, std::nullopt};
  // A registration that cannot be read is treated as absent, so the bridge-info file can still
  // prove the edition below.
  try {
    target.app_exe = registered_program(*row);
  } catch (...) {
    log_swallowed_exception("launcher: host registration unreadable");
  }
  // A target without app_exe can be used while its receiver runs, but cannot be started.
  if (!target.app_exe && !is_file(bridge_info_path(row->tool_id))) return std::nullopt;
  return target;
}

std::optional<BridgeInfo> read_bridge_info(const std::string& tool_id) {
  const std::optional<std::string> text = read_file(bridge_info_path(tool_id));
  const std::optional<RawJson> j = text ? parse_outside_json(*text) : std::nullopt;
  if (!j || !j->is_object()) return std::nullopt;
  const auto host = j->find("host"), port = j->find("port"), token = j->find("token");
  if (host == j->end() || port == j->end() || token == j->end()) return std::nullopt;
  // An unsigned check turns away negative and fractional ports before the conversion below.
  if (!host->is_string() || !token->is_string() || !port->is_number_unsigned()) return std::nullopt;
  const auto number = port->get<std::uint64_t>();
  // The range is tested before narrowing: 65537 would otherwise become port 1. Port 0 and an empty
  // host or token count as no info at all.
  if (number == 0 || number > 65535 || host->get<std::string>().empty() || token->get<std::string>().empty())
    return std::nullopt;
  return BridgeInfo{host->get<std::string>(), static_cast<unsigned short>(number), token->get<std::string>()};
}

bool is_alive(const BridgeInfo& info, const std::string& tool_id) {
  return tool_answers_health(info.host, info.port, tool_id, LAUNCHER_HEALTH_TIMEOUT);
}

std::string page_url(const BridgeInfo& info, const std::optional<std::string>& zip) {
  // The token is encoded so that characters such as & or # cannot cut the query short.
  std::string url =
      "http://" + info.host + ":" + std::to_string(info.port) + "/import?token=" + percent_encode(info.token);
  if (zip) url += "&zip=" + percent_encode(*zip, "/");
  return url;
}

ChildEnvironment child_env() {
  ChildEnvironment env;
  // Names are collected by prefix from the current environment, so each receiver setting present
  // is dropped without a list to maintain here.
  for (const std::string& name : env_names())
    if (starts_with(name, kReceiverEnvPrefix)) env.removed.push_back(name);
  env.added.emplace_back("QUILLET_STARTED_FOR_IMPORT", "1");
  return env;
}

bool start_edition(const fs::path& program, std::string& error) {
  const ChildEnvironment env = child_env();
  log_info("launcher: starting edition", {{"program", path_to_utf8(program)}});
  return platform::start_detached_process(program, {}, env.added, error, env.removed);
}

std::pair<std::optional<BridgeInfo>, std::string> ready_info(const std::string& tool_id, const StartOperation& start,
                                                             std::chrono::milliseconds wait) {
  if (auto info = ready_now(tool_id)) return {info, ""};
  if (!start) return {std::nullopt, launcher_message("not_running")};
  std::string error;
  if (!start(error)) return {std::nullopt, launcher_message("start_failed", Json{{"error", error}})};
  // The wait counts from after the start. With 40 seconds and a poll each 500 ms there are at most
  // 80 tries, fewer when health checks are slow; the last sleep and check may run past the
  // deadline. A wait of zero starts the edition but never polls it.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(LAUNCHER_POLL_INTERVAL);
    if (auto info = ready_now(tool_id)) return {info, ""};
  }
  return {std::nullopt, launcher_message("no_response")};
}

std::pair<bool, std::string> open_import_page(const std::string& tool_id, const StartOperation& start,
                                              std::chrono::milliseconds wait, const std::optional<std::string>& zip) {
  auto [info, message] = ready_info(tool_id, start, wait);
  if (!info) return {false, message};
  std::string error;
  if (!platform::open_in_default_browser(page_url(*info, zip), error))
    return {false, launcher_message("browser_failed", Json{{"error", error}})};
  return {true, ""};
}

std::pair<bool, std::string> open_any(std::optional<ExportKind> preferred, const std::optional<HandoffTarget>& own) {
  std::vector<HandoffTarget> targets;
  // The preferred kind goes first and the rest keep table order: preferring claude gives claude,
  // chatgpt, takeout.
  std::vector<ExportKind> order;
  if (preferred) order.push_back(*preferred);
  for (const EditionRow& row : edition_table())
    if (!preferred || row.kind != *preferred) order.push_back(row.kind);
  for (ExportKind kind : order) {
    auto target = find_target(kind);
    // The caller's own target steps in only when the lookup found no program to start; a
    // registered program takes precedence.
    if (own && own->kind == kind && (!target || !target->app_exe)) target = own;
    if (target) targets.push_back(*target);
  }
  if (targets.empty()) return {false, launcher_message("not_installed")};
  // All targets are checked for a running receiver before any is started, so a running edition
  // wins over a preferred one that is stopped. A browser failure ends the search here, since
  // another edition would need the same browser.
  for (const HandoffTarget& target : targets)
    if (auto info = ready_now(target.tool_id)) {
      std::string error;
      if (!platform::open_in_default_browser(page_url(*info), error))
        return {false, launcher_message("browser_failed", Json{{"error", error}})};
      return {true, ""};
    }
  for (const HandoffTarget& target : targets) {
    if (!target.app_exe) continue;
    // Each failed edition can take up to the full start wait before the next is tried. Its own
    // message is dropped in favour of the general one below.
    if (open_import_page(target.tool_id, starter_of(*target.app_exe), LAUNCHER_START_WAIT).first) return {true, ""};
  }
  return {false, launcher_message("start_failed_any")};
}

HandoffAnswer handoff(ExportKind kind, const std::string& zip) {
  const auto target = find_target(kind);
  if (!target) return {false, "not_installed", ""};
  // A running edition is enough even when no program was found for it, so this check comes before
  // the one on app_exe.
  if (auto info = ready_now(target->tool_id)) return {true, "", page_url(*info, zip)};
  if (!target->app_exe) return {false, "not_installed", ""};
  auto [info, message] = ready_info(target->tool_id, starter_of(*target->app_exe), LAUNCHER_START_WAIT);
  // The reason here is a finished text in the program's language, unlike the bare key
  // not_installed above, so a caller must tell the two apart.
  if (!info) return {false, message, ""};
  return {true, "", page_url(*info, zip)};
}

std::string launcher_message(const std::string& key, const Json& values) {
  std::string text = t("import.launcher." + key);
  // If filling in the values throws, the text is returned with its placeholders, so reporting an
  // error does not itself fail at this step.
  try {
    return fill_placeholders(text, values);
  } catch (...) {
    return text;
  }
}

}  // namespace quillet
