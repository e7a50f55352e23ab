#pragma once
// What every renderer (Markdown, text, HTML, PDF) takes and returns, so the output dispatch,
// the recovery flow and the import can hold any of them.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"

namespace quillet {

/// @brief The fixed extras an edition hands to the core renderers.
struct RendererExtras {
  std::string assistant_label;           // the chat service's name for its answers
  std::string html_assistant_glyph_css;  // CSS background/box-shadow of the assistant glyph
  std::string html_font_stack;           // font-family of the HTML page
  std::array<double, 3> pdf_glyph_rgb{0.3, 0.55, 0.96};
};

/// @brief Text renderers: title, url, ts, messages, tags, is_temporary_chat, settings -> document text.
/// `settings` is the settings snapshot of the save (`load_settings()` taken once by the caller); a
/// renderer reads every setting from it (after the environment) and never reads the settings file.
using TextRenderer = std::function<std::string(
    const std::string& title, const std::string& url, const std::string& ts, const std::vector<Message>& messages,
    const std::optional<std::string>& tags, bool is_temporary_chat, const Json& settings)>;

/// @brief The PDF renderer writes `out_path` and answers true. Throws PdfSupportUnavailable when PDF
/// support is missing.
using PdfRenderer =
    std::function<bool(const std::string& title, const std::string& url, const std::string& ts,
                       const std::vector<Message>& messages, const std::filesystem::path& out_path,
                       const std::optional<std::string>& tags, bool is_temporary_chat, const Json& settings)>;

/// @brief The distinct failure of a PDF renderer when PDF support is not available.
class PdfSupportUnavailable : public std::runtime_error {
 public:
  PdfSupportUnavailable() : std::runtime_error("PDF support is required for PDF output") {}
};

/// @brief The set of renderers one save uses; an empty function means "not available".
struct RendererSet {
  TextRenderer markdown;
  TextRenderer text;
  TextRenderer html;
  PdfRenderer pdf;
};

}  // namespace quillet
