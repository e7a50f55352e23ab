// The typed readers of a settings document: one rule per kind, the same for every key of that kind.
// A stored value the kind can read is read; any other stored value reads as the key's default;
// nothing stored (or null) reads as absent, so each caller keeps its own environment and fallback.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/settings/settings_schema.h"

namespace quillet {
namespace {

Json stored(const std::string& key, const Json& value) { return Json{{key, value}}; }

TEST(SettingReaders, EveryBooleanKeyReadsTheSameForms) {
  const struct {
    Json value;
    std::optional<bool> read;  // absent: the key's default
  } cases[] = {
      {true, true},
      {false, false},
      {1, true},
      {0, false},
      {" TRUE ", true},
      {"false", false},
      {"1", true},
      {"0", false},
      {"On", true},
      {"off", false},
      {" yes", true},
      {"NO", false},
      {2, std::nullopt},
      {-1, std::nullopt},
      {1.0, std::nullopt},
      {"maybe", std::nullopt},
      {"", std::nullopt},
      {Json::array(), std::nullopt},
      {Json::object(), std::nullopt},
  };
  int keys = 0;
  for (const SettingDefinition& definition : SETTINGS_SCHEMA) {
    if (!definition.default_value.is_boolean()) continue;
    ++keys;
    const bool fallback = definition.default_value.get<bool>();
    EXPECT_EQ(definition.read_bool(Json::object()), std::nullopt) << definition.key;
    EXPECT_EQ(definition.read_bool(stored(definition.key, nullptr)), std::nullopt) << definition.key;
    for (const auto& c : cases) {
      EXPECT_EQ(definition.read_bool(stored(definition.key, c.value)), c.read.value_or(fallback))
          << definition.key << " = " << c.value.dump();
    }
  }
  EXPECT_GE(keys, 20) << "every boolean key of the table is covered";
}

TEST(SettingReaders, EveryNumberKeyReadsTheSameForms) {
  const struct {
    Json value;
    std::optional<double> read;  // absent: the key's default
  } cases[] = {
      {12, 12.0},
      {12.5, 12.5},
      {-3, -3.0},
      {" 12.5 ", 12.5},
      {"+3", 3.0},
      {"-1e2", -100.0},
      {true, std::nullopt},
      {"12mm", std::nullopt},
      {"", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  int keys = 0;
  for (const SettingDefinition& definition : SETTINGS_SCHEMA) {
    if (!definition.default_value.is_number()) continue;
    ++keys;
    const double fallback = definition.default_value.get<double>();
    EXPECT_EQ(definition.read_number(Json::object()), std::nullopt) << definition.key;
    for (const auto& c : cases) {
      EXPECT_EQ(definition.read_number(stored(definition.key, c.value)), c.read.value_or(fallback))
          << definition.key << " = " << c.value.dump();
    }
  }
  EXPECT_GE(keys, 8) << "every number key of the table is covered";
}

TEST(SettingReaders, EveryTextKeyReadsTheSameForms) {
  const struct {
    Json value;
    std::optional<std::string> read;  // absent: the key's default
  } cases[] = {
      {"abc", "abc"},    {" spaced ", " spaced "}, {"", ""},
      {5, std::nullopt}, {true, std::nullopt},     {Json::array({"a"}), std::nullopt},
  };
  int keys = 0;
  for (const SettingDefinition& definition : SETTINGS_SCHEMA) {
    if (!definition.default_value.is_string()) continue;
    ++keys;
    const std::string fallback = definition.default_value.get<std::string>();
    EXPECT_EQ(definition.read_text(Json::object()), std::nullopt) << definition.key;
    for (const auto& c : cases) {
      EXPECT_EQ(definition.read_text(stored(definition.key, c.value)), c.read.value_or(fallback))
          << definition.key << " = " << c.value.dump();
    }
  }
  EXPECT_GE(keys, 30) << "every text key of the table is covered";
}

// Keys outside the table have no default: a value of another form reads as nothing stored.
TEST(SettingReaders, KeysOutsideTheTableReadOnlyTheirForm) {
  EXPECT_EQ(read_bool_setting(stored("USE_CODE_CHAT_SUBFOLDER", "on"), "USE_CODE_CHAT_SUBFOLDER"), true);
  EXPECT_EQ(read_bool_setting(stored("USE_CODE_CHAT_SUBFOLDER", 2), "USE_CODE_CHAT_SUBFOLDER"), std::nullopt);
  EXPECT_EQ(read_text_setting(stored("IMAGE_EMBED_MODE", "link"), "IMAGE_EMBED_MODE"), "link");
  EXPECT_EQ(read_text_setting(stored("IMAGE_EMBED_MODE", 1), "IMAGE_EMBED_MODE"), std::nullopt);
  EXPECT_EQ(read_number_setting(stored("NOT_A_KEY", "7"), "NOT_A_KEY"), 7.0);
  EXPECT_EQ(read_bool_setting(Json::array(), "TITLE_CONFIRM"), std::nullopt) << "a document that is no object";
  EXPECT_THROW(setting_definition("NOT_A_KEY"), std::out_of_range);
}

}  // namespace
}  // namespace quillet
