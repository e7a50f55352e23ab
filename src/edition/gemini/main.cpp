#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "edition/gemini/edition.h"

int main(int, char**) {
  quillet::gemini::register_edition();
  quillet::init_logging();
  quillet::install_crash_handler(true);
  quillet::log_info("Gemini_Quillet started", {{"tool_id", quillet::tool_id()}});
  return 0;
}
