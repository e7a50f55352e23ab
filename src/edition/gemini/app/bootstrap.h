#pragma once
// Start-up: single instance, settings into the environment, maintenance switches, receiver,
// recovery offer, update check, extension mode, and the application context.
#include <optional>
#include <string>
#include <vector>

#include "edition/gemini/app/app_context.h"
#include "edition/gemini/url_rules.h"

namespace quillet::gemini {

inline constexpr const char* kSingleInstanceName = "Global\\Gemini_Quillet_SingleInstance";
/// Test installations only (QUILLET_TEST_MODE): appended to the single-instance name, so that
/// programs started by tests running side by side do not see each other.
inline constexpr const char* kTestInstanceSuffixEnv = "QUILLET_TEST_INSTANCE_SUFFIX";

/// @brief The single-instance name of this run (with the test suffix in a test installation).
std::string single_instance_name();

/// @brief Everything up to the running receiver. Absent: end the process now (another instance
/// runs, or a maintenance switch ran). `args` are the arguments as `parse_argv` gives them.
std::optional<EarlyBootstrapContext> bootstrap_early(const std::vector<std::string>& args);

/// @brief The rest of start-up; absent ends the program.
std::optional<GeminiAppContext> bootstrap_app(const std::vector<std::string>& args, const UrlPredicate& is_restorable,
                                              const UrlPredicate& is_family);

}  // namespace quillet::gemini
