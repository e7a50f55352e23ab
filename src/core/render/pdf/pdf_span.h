#pragma once
// Colours and the styled ranges of a laid-out text, shared by the PDF drawing steps.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet::pdf {

struct Rgb {
  double r, g, b;
};

constexpr Rgb rgb_of(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

/// @brief How a piece of text is styled inside a laid-out paragraph (byte ranges of its text).
struct Span {
  enum Kind { bold, code, link, coloured } kind;
  std::size_t begin, end;
  std::string url;  // link
  Rgb rgb{};        // coloured
};

}  // namespace quillet::pdf
