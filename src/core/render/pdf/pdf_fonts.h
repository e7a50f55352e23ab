#pragma once
// The font families a PDF uses. Files are made known to the font configuration once per process;
// pango then picks faces, bold weights and fallbacks (Japanese, emoji) from the families.
#include <string>

namespace quillet::pdf {

struct FontChoice {
  std::string body;         // family list for running text
  std::string mono;         // family list for code
  unsigned generation = 0;  // changes whenever a font file was added to the configuration
};

/// @brief The user's font file (when it is a readable font), else the first Japanese font file of
/// the usual places that exists, else the configuration's sans-serif; code in monospace with the
/// body family behind it. Safe to call from several threads.
FontChoice choose_fonts(const std::string& user_font_path);

/// @brief The family name of the first face of a font file; "" when the file is not a font.
std::string font_file_family(const std::string& path);

}  // namespace quillet::pdf
