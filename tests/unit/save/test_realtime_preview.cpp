// The one line the realtime window shows of the last message.
#include <gtest/gtest.h>

#include "core/save/realtime_capture.h"

namespace quillet {
namespace {

// Covers flattening, then the cut at 40 characters. The last row has 15 x and 30 Japanese
// characters, 45 in all, so the first 39 stay (15 + 24) and the ellipsis makes the fortieth.
TEST(RealtimePreview, WordsWithoutMarkupOnOneLineCutWithAnEllipsis) {
  const struct {
    const char* label;
    std::string text;
    std::vector<CodeBlock> code;
    std::string expected;
  } cases[] = {
      {"plain words stay", "Hello there", {}, "Hello there"},
      {"emphasis, code ticks and heading signs go", "# Plan\n**Bold** and `x` here", {}, "Plan Bold and x here"},
      {"a link shows its words", "See [the docs](https://example.com/a) now", {}, "See the docs now"},
      {"line breaks and runs of spaces become one space", "one\n\n  two\r\nthree", {}, "one two three"},
      {"a code block shows its text, a # in it is no heading",
       "Run:\n[[QUILLET_CODE_BLOCK_0]]",
       {{"# comment\nls", "sh"}},
       "Run: # comment ls"},
      {"40 characters fit", std::string(40, 'a'), {}, std::string(40, 'a')},
      {"longer is cut to 39 and an ellipsis", std::string(41, 'a'), {}, std::string(39, 'a') + "…"},
      {"cut by characters, not bytes",
       std::string(15, 'x') + "日本語のテキストがここに長く続いていきます。さらに続きます。",
       {},
       std::string(15, 'x') + "日本語のテキストがここに長く続いていきます。さら…"},
  };
  for (const auto& c : cases) {
    Message m;
    m.role = "assistant";
    m.text = c.text;
    // A code placeholder in the text is resolved through this list, so both must come from the
    // same row: index 0 picks the first block, whose "# comment\nls" then reads "# comment ls",
    // with the line break folded but the sign kept.
    m.code_blocks = c.code;
    EXPECT_EQ(realtime_preview_text(m), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace quillet
