/*
 * Checks code highlighting and the renderer warm-up. The highlighting tests call the highlighter
 * directly on short inputs, where an empty optional means that no highlighted markup was made. The
 * concurrency test renders one page up front and compares pages from several threads with it. The
 * warm-up tests look at the conversation that gets rendered, then start the warm-up with a stub
 * PDF renderer that records its arguments and throws.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "core/render/highlight.h"
#include "core/render/html/html_renderer.h"
#include "core/render/renderer_warmup.h"
#include "html_test_support.h"

namespace quillet {
namespace {

using html_test::kGemini;
using html_test::RenderEnv;

// The list mixes full names with aliases such as c++, ts and yml, and has PY in upper case. The
// loop shares one assertion, so the language is streamed to tell which entry failed.
TEST(Highlight, EveryWarmupLanguageHasALexer) {
  for (const char* language :
       {"python", "javascript", "typescript", "jsx",      "tsx",        "html",      "css",    "json", "yaml",
        "bash",   "shell",      "sql",        "java",     "c",          "cpp",       "csharp", "go",   "rust",
        "php",    "ruby",       "xml",        "markdown", "kotlin",     "swift",     "PY",     "c++",  "ts",
        "yml",    "diff",       "toml",       "ini",      "dockerfile", "powershell"})
    EXPECT_TRUE(highlight_code_html("x = 1 # a\n", language).has_value()) << language;
}

TEST(Highlight, TokensAreEscapedSpansWithoutTrailingNewlines) {
  // The names a and the operators get no span, the ampersand is escaped inside its string span,
  // and the inner line break stays while the two final ones go.
  const auto html = highlight_code_html("if a < b:\n    print(\"&\")\n\n", "python");
  ASSERT_TRUE(html);
  EXPECT_EQ(*html,
            "<span class=\"cf\">if</span> a &lt; b:\n    <span "
            "class=\"bu\">print</span>(<span class=\"st\">\"&amp;\"</span>)");
}

struct GuessCase {
  const char* code;
  const char* language;
};

TEST(Highlight, GuessesUnknownLanguagesFromContent) {
  for (const GuessCase& c :
       {GuessCase{"#!/usr/bin/env python3\nprint(1)", "Python"}, GuessCase{"{\"a\": [1, 2]}", "JSON"},
        GuessCase{"#include <stdio.h>\nint main() {}", "C++"}, GuessCase{"SELECT * FROM t;", "SQL"},
        GuessCase{"<!DOCTYPE html>\n<html></html>", "HTML"}, GuessCase{"$ ls -la", "Bash"},
        GuessCase{"just some words", ""}, GuessCase{"   ", ""}})
    EXPECT_EQ(guess_code_language(c.code), c.language) << c.code;
  // An unknown language name falls back to guessing from the content: the def line is recognised,
  // while plain words give an empty guess and so no markup.
  EXPECT_TRUE(highlight_code_html("def f():\n    pass", "no-such-language"));
  EXPECT_FALSE(highlight_code_html("just some words", "no-such-language"));
  EXPECT_FALSE(highlight_code_html("just some words", ""));
}

TEST(Highlight, HugeCodeStaysPlain) {
  EXPECT_FALSE(highlight_code_html(std::string(300 * 1024, 'x'), "python"));
  // This line has only 20,006 characters against 307,200 above, so a limit on total size near the
  // first value would not reject it.
  EXPECT_FALSE(highlight_code_html("a = '" + std::string(20000, 'y') + "'", "python"));
}

TEST(Highlight, StylesheetColoursTokenClassesUnderScope) {
  const std::string css = highlight_stylesheet(".prose .pyg");
  EXPECT_NE(css.find(".prose .pyg .kw{color:#"), std::string::npos);
  EXPECT_NE(css.find(".prose .pyg .co{color:#"), std::string::npos);
  // An end tag inside the text would close a style element early once the stylesheet is embedded
  // in a page.
  EXPECT_EQ(css.find("</"), std::string::npos);
}

// Renders on several threads at once give the same page as one render alone.
TEST(RendererConcurrency, ParallelRendersMatchASingleRender) {
  RenderEnv env;
  const auto c = html_test::load_feature_conversation();
  const std::string expected = render_html(c.title, c.url, c.ts, c.messages, c.tags, false, kGemini);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads with three renders each make twelve comparisons. The counter is atomic
      // because the threads share it; the other captured objects are only read.
      for (int i = 0; i < 3; ++i)
        if (render_html(c.title, c.url, c.ts, c.messages, c.tags, false, kGemini) != expected) ++mismatches;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(RendererWarmup, ConversationHoldsOneFencePerLanguage) {
  const auto messages = renderer_warmup_conversation();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].text, "warmup");
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].text.rfind("warmup\n\n```python\nx\n```\n\n```javascript\nx\n```", 0), 0u);
  EXPECT_TRUE(messages[1].text.ends_with("```kotlin\nx\n```\n\n```swift\nx\n```"));
}

TEST(RendererWarmup, RunsOnItsOwnThreadAndSurvivesAFailingPdfRenderer) {
  RenderEnv env;
  // The stub writes these locals from the warm-up thread without a lock. That works because the
  // jthread is joined at the end of its block, before they are read.
  std::string thread_name;
  // Starts as a non-empty value so that an empty path at the end shows the stub was really called.
  std::filesystem::path given_path = "unset";
  std::size_t message_count = 0;
  PdfRenderer pdf = [&](const std::string& title, const std::string&, const std::string&,
                        const std::vector<Message>& messages, const std::filesystem::path& out_path,
                        const std::optional<std::string>&, bool, const Json&) -> bool {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    given_path = out_path;
    message_count = messages.size();
    EXPECT_EQ(title, "");
    // An exception that left the thread function would end the process, so the warm-up has to
    // catch it for the checks below to run.
    throw std::runtime_error("no fonts");
  };
  { std::jthread warmup = start_renderer_warmup(kGemini, pdf); }  // joined here
  // Linux keeps at most 15 characters of a thread name plus the terminator, hence the cut to
  // quillet_rendere.
  EXPECT_EQ(thread_name, std::string("quillet_renderer_warmup").substr(0, 15));
  EXPECT_EQ(given_path, std::filesystem::path());  // nothing is written
  EXPECT_EQ(message_count, 2u);
}

}  // namespace
}  // namespace quillet
