#pragma once
// Syntax colouring of code blocks with the syntax highlighter's "Monokai" theme. The highlighter
// and its lexers are loaded once and shared; every call takes a lock, so no two renders use them
// at the same time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// @brief The code as escaped HTML with one `span` per coloured token (classes as in
/// `highlight_stylesheet`), trailing newlines removed. The lexer is looked up by `language`
/// (name, alias or file extension, any case), else guessed from the code. Nothing when no lexer
/// fits, when colouring fails, or when the code is too large to colour in bounded time.
std::optional<std::string> highlight_code_html(std::string_view code, std::string_view language);

/// @brief A piece of one code line in one colour; no colour where the theme gives the default.
struct CodeRun {
  std::string text;
  std::optional<std::uint32_t> rgb;  // 0xRRGGBB
};
/// @brief The code as coloured runs, one list per line (trailing newlines removed), for documents
/// that draw code themselves. Nothing in the same cases as `highlight_code_html`.
std::optional<std::vector<std::vector<CodeRun>>> highlight_code_runs(std::string_view code, std::string_view language);

/// @brief The lexer name guessed from the code ("" when nothing fits). Looks only at the start.
std::string guess_code_language(std::string_view code);

/// @brief CSS rules that colour the token classes as the theme does, each selector under `scope`.
std::string highlight_stylesheet(std::string_view scope);

/// @brief Loads the lexers of `languages` now, so that later calls do not pay for it.
void preload_highlighter(const std::vector<std::string>& languages);

}  // namespace quillet
