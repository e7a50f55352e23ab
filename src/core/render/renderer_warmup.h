#pragma once
// Renders a small dummy conversation once on a background thread at start-up, so that the first
// real save does not pay for loading the Markdown converter, the syntax highlighter's lexers and
// the PDF fonts.
#include <thread>
#include <vector>

#include "core/model/message.h"
#include "core/render/renderer_contract.h"

namespace quillet {

/// @brief The dummy conversation: a user "warmup" and an assistant "warmup" followed by one fenced
/// block per common language, each holding the line "x".
std::vector<Message> renderer_warmup_conversation();

/// @brief Runs the warm-up once (HTML, then PDF when `pdf` is given; nothing is written). An HTML
/// failure is ignored; a PDF failure is logged as a warning.
void run_renderer_warmup(const RendererExtras& extras, const PdfRenderer& pdf);

/// @brief Starts `run_renderer_warmup` on the thread `quillet_renderer_warmup`. The thread never
/// touches windows; the handle joins it when destroyed (keep it until shutdown).
std::jthread start_renderer_warmup(RendererExtras extras = {}, PdfRenderer pdf = {});

}  // namespace quillet
