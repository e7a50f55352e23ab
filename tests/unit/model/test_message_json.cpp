/*
 * Checks that a Message survives the trip to JSON and back, and that optional keys are written
 * only when they carry something.
 */
#include <gtest/gtest.h>

#include "core/model/message.h"

namespace quillet {
namespace {

TEST(MessageJson, OptionalKeysAppearOnlyWhenSetAndRoundTrip) {
  Message plain{"user", "hi", std::nullopt, {}, {}, "", false};
  // A missing msg_id is still written, as null, whereas unset image blocks, display role and
  // attachment flag leave no key.
  EXPECT_EQ(to_json(plain).dump(), R"({"role":"user","text":"hi","msg_id":null,"code_blocks":[]})");

  Message full{"assistant",
               "see [[QUILLET_CODE_BLOCK_1]]",
               "m1",
               {{"print(1)", "python"}},
               {{"a", "", "data:image/png;base64,AA", "t", "k", true, false, ""}},
               "Gem",
               true};
  Json j = to_json(full);
  EXPECT_EQ(j["image_blocks"][0]["inline"], true);
  EXPECT_EQ(j["display_role"], "Gem");
  EXPECT_EQ(j["attachment_only"], true);
  Message back = message_from_json(j);
  EXPECT_EQ(to_json(back), j);
}

}  // namespace
}  // namespace quillet
