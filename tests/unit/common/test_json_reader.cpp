// Reading outside JSON within caps, with the same document the plain parser gives.
#include <gtest/gtest.h>

#include "common/json_reader.h"

namespace quillet {
namespace {

// For n = 2 the text is {"k0":0,"k1":1}: every key after the first brings its own comma.
std::string object_with_keys(std::size_t n) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

TEST(ReadJsonBounded, GivesWhatThePlainParserGives) {
  // The text with the added k3 drops the opening brace of the 40-key object and so has 41 entries.
  // The key k3 must stay in first place but end with the value 3.
  const std::vector<std::string> documents = {
      "null",
      " 3.5 ",
      "\"text \\u00e9\"",
      R"({"b":1,"a":[true,false,null,{"x":"y"}],"c":{}})",
      R"({"a":1,"b":2,"a":3})",  // a repeated key keeps its first place and its last value
      object_with_keys(40),      // past the size where repeated keys are found through an index
      R"({"k3":0,)" + object_with_keys(40).substr(1),
      "[[],[[]],{\"\":-0}]",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.substr(0, 60));
    const JsonReadResult result = read_json_bounded(text);
    ASSERT_TRUE(result.ok());
    const Json expected = Json::parse(text);
    EXPECT_EQ(result.value.dump(), expected.dump());  // dump compares key order too
  }
}

TEST(ReadJsonBounded, RefusesBrokenTextAndEveryCapExceeded) {
  // Small caps allow texts at the cap and one past it to be written out in full.
  const JsonReadLimits small{.max_depth = 3, .max_keys_per_object = 4, .max_values = 10};
  struct Case {
    std::string name, text;
    JsonReadError error;
  };
  // The outer container counts as a value too: nine numbers and their array make 10 and pass, ten
  // numbers make 11 and fail. Ten empty lists in a list are 11 as well. Each appearance of a
  // repeated key counts towards the key cap, though only one would remain in the result.
  const std::vector<Case> cases = {
      {"empty", "", JsonReadError::syntax},
      {"trailing text", "{} x", JsonReadError::syntax},
      {"cut short", R"({"a":[1,2)", JsonReadError::syntax},
      {"comment", "/* c */ {}", JsonReadError::syntax},
      {"depth at the cap", "[[[1]]]", JsonReadError::none},
      {"one level deeper", "[[[[1]]]]", JsonReadError::too_deep},
      {"deep beyond any stack", std::string(200000, '[') + std::string(200000, ']'), JsonReadError::too_deep},
      {"keys at the cap", R"({"a":1,"b":2,"c":3,"d":4})", JsonReadError::none},
      {"one key more", R"({"a":1,"b":2,"c":3,"d":4,"e":5})", JsonReadError::too_many_keys},
      {"repeated keys count", R"({"a":1,"a":2,"a":3,"a":4,"a":5})", JsonReadError::too_many_keys},
      {"values at the cap", "[1,2,3,4,5,6,7,8,9]", JsonReadError::none},
      {"one value more", "[1,2,3,4,5,6,7,8,9,10]", JsonReadError::too_many_values},
      {"containers count", "[[],[],[],[],[],[],[],[],[],[]]", JsonReadError::too_many_values},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonReadResult result = read_json_bounded(c.text, small);
    EXPECT_EQ(result.error, c.error);
    if (!result.ok()) {
      // A refused text gives null and not the part read up to the error.
      EXPECT_TRUE(result.value.is_null());
    }
  }
}

// The key token appears three times but is named once, and its last value wins. The repeated y
// lies one level down and is not named.
TEST(ReadJsonBounded, NamesKeysRepeatedInTheOutermostObjectOnly) {
  const JsonReadResult result = read_json_bounded(R"({"token":"a","x":{"y":1,"y":2},"token":"b","e":1,"token":"c"})");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.repeated_top_level_keys, (std::vector<std::string>{"token"}));
  EXPECT_EQ(result.value["token"], "c");
  // The outermost value is a list here, so the repeated key inside it is not reported.
  EXPECT_TRUE(read_json_bounded(R"([{"a":1,"a":2}])").repeated_top_level_keys.empty());
}

}  // namespace
}  // namespace quillet
