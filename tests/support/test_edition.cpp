// Every test binary runs as the Gemini edition unless a test registers other values: the shared core
// itself knows no edition, and the tests' expected folders and file names carry the edition's id.
#include "core/registry/tool_registry.h"

namespace {

const bool registered = [] {
  quillet::register_tool(quillet::Json{{"tool_id", "Gemini_Quillet"}});
  return true;
}();

}  // namespace
