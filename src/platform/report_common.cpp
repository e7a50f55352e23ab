/*
 * Keeps one process-wide sink and passes reports to it, dropping them while none is installed.
 */
#include "common/installed.h"
#include "platform/report.h"

namespace quillet::platform {

namespace {

Installed<ReportSink>& installed_sink() {
  static Installed<ReportSink> sink;
  return sink;
}

}  // namespace

void set_report_sink(ReportSink sink) { installed_sink().set(std::move(sink)); }

void report(ReportLevel level, const std::string& message, const Json& details) {
  try {
    // A throwing sink must not disturb the code that reports.
    if (const ReportSink sink = installed_sink().get()) sink(level, message, details);
  } catch (...) {
  }
}

}  // namespace quillet::platform
