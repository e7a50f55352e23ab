/*
 * Keeps one process-wide JSON map behind a mutex; readers return copies made under the lock, so a
 * later registration cannot change what a caller already holds.
 */
#include "core/registry/tool_registry.h"

#include <mutex>

#include "common/text.h"

namespace quillet {

namespace {
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
Json& registry() {
  static Json config = Json::object();
  return config;
}
}  // namespace

void register_tool(Json config) {
  std::lock_guard lock(registry_mutex());
  registry() = std::move(config);
}

std::string tool_id() {
  std::lock_guard lock(registry_mutex());
  const Json& c = registry();
  if (c.contains("tool_id") && c["tool_id"].is_string()) return c["tool_id"].get<std::string>();
  return "Quillet";
}

// The lock is taken inside tool_id; holding it here too would deadlock.
std::string tool_slug() { return ascii_lower(tool_id()); }

Json tool_config() {
  std::lock_guard lock(registry_mutex());
  return registry();
}

}  // namespace quillet
