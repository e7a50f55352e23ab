/*
 * Wraps the process environment, which is shared by the whole program, behind one interface for
 * Windows and POSIX. Reads hand out copies, so a later change to the environment cannot alter a
 * string already returned.
 */
#include "common/env.h"

#include <cstdlib>

#include "common/text.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace quillet {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string get_env_or(const std::string& name, const std::string& fallback) {
  auto value = get_env(name);
  // Trimming only decides whether the value is blank; a value such as " a " is returned with its
  // spaces.
  if (!value || trim(*value).empty()) return fallback;
  return *value;
}

bool set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

bool unset_env(const std::string& name) {
#ifdef _WIN32
  // On Windows an empty value removes the variable.
  return _putenv_s(name.c_str(), "") == 0;
#else
  return ::unsetenv(name.c_str()) == 0;
#endif
}

std::vector<std::string> env_names() {
#ifdef _WIN32
  char** entries = _environ;
#else
  char** entries = environ;
#endif
  std::vector<std::string> names;
  for (char** e = entries; e && *e; ++e) {
    const std::string_view entry(*e);
    // Windows keeps per-drive folders as "=C:=C:\..."; the leading '=' belongs to the name.
    const std::size_t eq = entry.find('=', 1);
    // Without any '=' the position is npos and the whole entry becomes the name.
    names.emplace_back(entry.substr(0, eq));
  }
  return names;
}

bool text_truthy(std::string_view text) {
  const std::string v = ascii_lower(trim(text));
  return v == "on" || v == "1" || v == "true" || v == "yes";
}

bool env_truthy(const std::string& name) {
  auto value = get_env(name);
  return value && text_truthy(*value);
}

}  // namespace quillet
