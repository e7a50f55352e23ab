#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// @brief The value of an environment variable, absent when unset.
std::optional<std::string> get_env(const std::string& name);
/// @brief The value, or `fallback` when unset or blank after trimming.
std::string get_env_or(const std::string& name, const std::string& fallback);
/// @brief Sets (overwrites) an environment variable; false on failure.
bool set_env(const std::string& name, const std::string& value);
bool unset_env(const std::string& name);
/// @brief The names of every variable of this process's environment.
std::vector<std::string> env_names();
/// @brief True when the text, trimmed and lower-cased, is "on", "1", "true" or "yes".
bool text_truthy(std::string_view text);
/// @brief `text_truthy` of an environment variable; false when unset.
bool env_truthy(const std::string& name);

}  // namespace quillet
