// ISO 8601 times as the extension, the receiver and the export files write them.
#include <gtest/gtest.h>

#include "common/iso_time.h"

namespace quillet {
namespace {

TEST(IsoTime, InstantWithOffsetAndFraction) {
  struct Case {
    const char* text;
    std::optional<double> epoch_seconds;
  };
  const Case cases[] = {
      {"2024-03-01T10:00:00Z", 1709287200.0},
      {"2024-03-01T10:00:00.250Z", 1709287200.25},
      {"2024-03-01T19:00:00.5+09:00", 1709287200.5},
      {"2024-03-01 10:00", 1709287200.0},                      // no seconds, no zone: read as UTC
      {"2024-03-01T10:00:00.1234567890Z", 1709287200.123456},  // beyond microseconds dropped
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-03-01T10:00:00.Z", std::nullopt},
      {"2024-03-01T10:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_iso_datetime(c.text);
    ASSERT_EQ(parsed.has_value(), c.epoch_seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(parsed->epoch_seconds(), *c.epoch_seconds) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillet
