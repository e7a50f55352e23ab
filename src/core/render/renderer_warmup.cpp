/*
 * Builds a dummy conversation and pushes it through the HTML renderer and then the optional PDF
 * renderer, throwing the results away. `start_renderer_warmup` moves its arguments into a named
 * thread, which runs `run_renderer_warmup` under a guard. Both renderers get the same messages and
 * the same settings snapshot, and each has its own failure handling.
 */
#include "core/render/renderer_warmup.h"

#include <exception>

#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/render/html/html_renderer.h"
#include "core/render/html/markdown_html.h"
#include "core/settings/settings_store.h"
#include "platform/thread_name.h"

namespace quillet {

std::vector<Message> renderer_warmup_conversation() {
  static constexpr const char* kLanguages[] = {"python", "javascript", "typescript", "jsx",      "tsx",    "html",
                                               "css",    "json",       "yaml",       "bash",     "shell",  "sql",
                                               "java",   "c",          "cpp",        "csharp",   "go",     "rust",
                                               "php",    "ruby",       "xml",        "markdown", "kotlin", "swift"};
  std::string assistant = "warmup\n\n";
  bool first = true;
  for (const char* language : kLanguages) {
    if (!first) assistant += "\n\n";
    first = false;
    assistant += std::string("```") + language + "\nx\n```";
  }
  Message user;
  user.role = "user";
  user.text = "warmup";
  Message answer;
  answer.role = "assistant";
  answer.text = std::move(assistant);
  return {std::move(user), std::move(answer)};
}

void run_renderer_warmup(const RendererExtras& extras, const PdfRenderer& pdf) {
  const std::vector<Message> messages = renderer_warmup_conversation();
  // The warm-up is a caller like a save: one snapshot, so the PDF fonts it loads are the configured ones.
  const Json settings = load_settings();
  // A separate try block for each format, so a failure in HTML still lets the PDF part run.
  // `load_settings()` stands outside both, so a throw from it ends the whole warm-up.
  try {
    html::warm_markdown_converter();
    render_html("", "", "", messages, std::nullopt, false, extras, settings);
  } catch (...) {
    log_swallowed_exception("renderer warmup (html) failed");
  }
  // Calling an empty std::function would throw, and a missing PDF renderer is not worth a warning.
  if (!pdf) return;
  try {
    pdf("", "", "", messages, std::filesystem::path(), std::nullopt, false, settings);
  } catch (const std::exception& e) {
    log_warning("renderer warmup (pdf) failed", {{"error", std::string(e.what()).substr(0, 300)}});
  } catch (...) {
    log_warning("renderer warmup (pdf) failed", {{"error", "unknown"}});
  }
}

std::jthread start_renderer_warmup(RendererExtras extras, PdfRenderer pdf) {
  // The thread owns its extras and renderer, so the caller's may go away. The lambda takes no stop
  // token, so destroying the handle waits until the rendering has finished.
  return std::jthread([extras = std::move(extras), pdf = std::move(pdf)] {
    constexpr std::string_view kThreadName = "quillet_renderer_warmup";
    platform::set_current_thread_name(kThreadName);
    run_thread_guarded(kThreadName, [&] { run_renderer_warmup(extras, pdf); });
  });
}

}  // namespace quillet
