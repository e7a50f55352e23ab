#pragma once
// The import page's files (src/core/import/page/), built into the library by cmake/EmbedFiles.cmake.
#include <string_view>

namespace quillet {

/// @brief The content of the page file named `name` ("import_page.html", "import_page.css",
/// "import_page.js"); empty for any other name.
std::string_view import_page_file(std::string_view name);

}  // namespace quillet
