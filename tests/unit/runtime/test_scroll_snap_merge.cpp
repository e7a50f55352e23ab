#include <gtest/gtest.h>

#include "core/runtime/scroll_snap_merge.h"

namespace {

using quillet::Message;

Message msg(const std::string& role, const std::string& text) {
  Message m;
  m.role = role;
  m.text = text;
  return m;
}

std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.role + ":" + m.text);
  return out;
}

TEST(ScrollSnapMerge, Table) {
  const Message a = msg("user", "A"), b = msg("assistant", "B"), z = msg("user", "Z");
  struct Case {
    const char* name;
    std::vector<std::vector<Message>> batches;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"overlap of neighbours drops out, higher batch first", {{a, b}, {z, a}}, {"user:Z", "user:A", "assistant:B"}},
      {"same text twice in one batch stays twice", {{a, a}}, {"user:A", "user:A"}},
      {"a repeat beyond the earlier batch's count is kept", {{a}, {a, a}}, {"user:A", "user:A"}},
      {"same text with another role is another message", {{msg("assistant", "A")}, {a}}, {"user:A", "assistant:A"}},
      {"no batches", {}, {}},
      {"empty batches in between", {{a}, {}, {z}}, {"user:Z", "user:A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(quillet::merge_scroll_snap_batches(c.batches)), c.expected) << c.name;
}

TEST(ScrollSnapMerge, KeepsTheWholeRecordOfTheFirstOccurrence) {
  Message with_code = msg("assistant", "B");
  with_code.msg_id = "m-2";
  with_code.code_blocks.push_back({"x", "py"});
  const auto merged = quillet::merge_scroll_snap_batches({{msg("assistant", "B")}, {with_code}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].msg_id, "m-2") << "the later (higher) batch is walked first";
  EXPECT_EQ(merged[0].code_blocks.size(), 1u);
}

}  // namespace
