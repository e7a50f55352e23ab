#pragma once
// How the OS layer tells of a problem it has handled: through a sink the program gives it. The OS layer
// sits below the logger, so it never logs itself; the logger installs its sink when it starts.
#include <functional>
#include <string>

#include "common/json.h"

namespace quillet::platform {

/// `swallowed_exception` is reported from inside the catch block of the exception it tells of.
enum class ReportLevel { info, warning, swallowed_exception };

/// @brief Receives one report: a short English phrase and its named values. Must not throw.
using ReportSink = std::function<void(ReportLevel level, const std::string& message, const Json& details)>;

/// @brief Installs the sink; an empty function removes it (reports are then dropped).
void set_report_sink(ReportSink sink);
/// @brief Hands one report to the installed sink. Never throws.
void report(ReportLevel level, const std::string& message, const Json& details = Json::object());

}  // namespace quillet::platform
