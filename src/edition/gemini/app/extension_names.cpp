/*
 * Binds the shared extension lookup to this edition's names. The lookups below read them through
 * `extension_names()`, so a rename is made in one place.
 */
#include "edition/gemini/app/extension_names.h"

#include "platform/folders.h"

namespace quillet::gemini {

const ExtensionNames& extension_names() {
  // Built on the first call, which the language makes thread-safe; the returned reference stays
  // valid for later callers.
  static const ExtensionNames names{"gemini_extension", "QUILLET_LOAD_LOCAL_GEMINI_EXTENSION",
                                    "QUILLET_LOCAL_GEMINI_EXTENSION_DIR"};
  return names;
}

std::optional<std::filesystem::path> default_local_extension_dir() {
  return find_extension_dir_near(platform::app_dir(), extension_names().folder_name);
}

std::optional<std::filesystem::path> local_extension_dir() {
  // The default folder is searched for before the call, whether or not local loading turns out to
  // be enabled.
  return resolve_local_extension_dir(extension_names(), default_local_extension_dir());
}

bool profile_has_installed_bridge_extension(const ExtensionContext& ctx) {
  return quillet::profile_has_installed_bridge_extension(ctx, default_local_extension_dir(),
                                                         extension_names().folder_name);
}

}  // namespace quillet::gemini
