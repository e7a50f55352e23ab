#pragma once
// The PDF document of a conversation, drawn with cairo and laid out with pango: a centred title
// and metadata, assistant answers under a mark and the assistant's name, user messages in
// right-aligned bubbles, coloured code boxes, tables, pictures, product cards, bar charts, links,
// and a footer with the page numbers on every page.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"
#include "core/render/image_fetch.h"
#include "core/render/renderer_contract.h"

namespace quillet {

struct PdfRenderOptions {
  RendererExtras extras;
  /// The settings snapshot of the save (after the environment; empty: the defaults).
  Json settings = Json::object();
  /// Limits of remote picture fetches (`max_attempts` counts successful fetches); 300 pictures in
  /// 90 seconds, 6 seconds and 12 MiB each when absent.
  std::optional<ImageFetchLimits> fetch_limits;
};

/// @brief The whole document as PDF bytes. Throws on a drawing failure.
std::string render_pdf_bytes(const std::string& title, const std::string& url, const std::string& ts,
                             const std::vector<Message>& messages, const std::optional<std::string>& tags,
                             bool is_temporary_chat, const PdfRenderOptions& options = {});

/// @brief Builds the document in memory, then writes it to `out_path` in one go (an empty path only
/// renders, as the start-up warm-up does). The path must be new or the empty file reserved for it;
/// an existing non-empty file is never replaced. Throws on failure, leaving no partial file.
bool render_pdf(const std::string& title, const std::string& url, const std::string& ts,
                const std::vector<Message>& messages, const std::filesystem::path& out_path,
                const std::optional<std::string>& tags, bool is_temporary_chat, const PdfRenderOptions& options = {});

/// @brief `render_pdf` bound to an edition's extras; empty when this build cannot draw PDF.
PdfRenderer make_pdf_renderer(RendererExtras extras);

}  // namespace quillet
