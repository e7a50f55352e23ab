/*
 * Checks the helpers that build and parse crash-buffer file names, decode pictures held as data
 * URIs, and name or key stored pictures. Inputs are literals or strings built in the test, and
 * nothing is written to disk, so the tests can run in any order. Building and parsing are held to
 * the same layout: edition, conversation id and start stamp joined by underscores, which is why an
 * underscore inside a field has to be refused or dropped. Table tests trace each input, so a
 * failure shows which row broke.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/base64.h"
#include "core/save/crash_buffer/buffer_images.h"
#include "core/save/crash_buffer/buffer_names.h"

namespace quillet {
namespace {

namespace names = crash_buffer_names;
namespace images = crash_buffer_images;

TEST(CrashBufferNames, StampPendingIdAndFileName) {
  using namespace std::chrono;
  // The time point is in UTC. The stamp keeps the hyphens of the date but writes 14:05:09 as
  // 140509, so no colon reaches a file name.
  const auto when = sys_days{year{2025} / 1 / 31} + hours{14} + minutes{5} + seconds{9};
  EXPECT_EQ(names::start_stamp(when), "2025-01-31T140509Z");

  const std::string pending = names::new_pending_id();
  // Eight characters of prefix and 32 hex digits. The length must hold first, because the digit
  // search below would also report npos for an id that ends right after the prefix.
  ASSERT_EQ(pending.size(), 8u + 32u);
  EXPECT_EQ(pending.substr(0, 8), "pending-");
  // The search starts at position 8 because the prefix itself contains letters outside the hex
  // set.
  EXPECT_EQ(pending.find_first_not_of("0123456789abcdef", 8), std::string::npos);
  // Two calls in a row must differ, or two unnamed conversations could share a buffer name.
  EXPECT_NE(pending, names::new_pending_id());

  EXPECT_EQ(names::file_name("gemini", "abc123", "2025-01-31T140509Z"),
            "buffer_gemini_abc123_2025-01-31T140509Z.jsonl");
  // The picture folder sits beside the journal and keeps its stem; only the extension changes.
  EXPECT_EQ(names::image_folder("/x/buffer_gemini_a_1Z.jsonl"), std::filesystem::path("/x/buffer_gemini_a_1Z.images"));
}

TEST(CrashBufferNames, PatternAcceptsOnlyWellFormedNames) {
  struct Case {
    const char* name;
    bool matches;
  };
  // Most refused rows break one rule of the layout: a stray separator, an empty field, a forbidden
  // character, or wrong case in the first word or the closing Z.
  const Case cases[] = {
      {"buffer_gemini_abc-123_2025-01-31T140509Z.jsonl", true},
      {"buffer_gemini_pending-0123456789abcdef0123456789abcdef_2025-01-31T140509Z.jsonl", true},
      {"buffer_chatgpt_x_2025-01-31T140509Z.jsonl", true},  // another edition still parses
      {"buffer_gemini_abc_2025-01-31T14:05:09Z.jsonl", false},
      {"buffer_gemini_a_b_2025-01-31T140509Z.jsonl", false},  // underscore inside the id
      {"buffer_gemini__2025-01-31T140509Z.jsonl", false},
      {"buffer_gem-ini_abc_2025-01-31T140509Z.jsonl", false},
      {"buffer_gemini_abc_2025-01-31T140509Z.json", false},
      {"buffer_gemini_ab.c_2025-01-31T140509Z.jsonl", false},
      {"buffer_gemini_abc_2025-01-31T140509z.jsonl", false},
      {"Buffer_gemini_abc_2025-01-31T140509Z.jsonl", false},
      {"buffer_gemini_abc_.jsonl", false},
      {"buffer_.jsonl", false},
      {"notes.jsonl", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names::parse_file_name(c.name).has_value(), c.matches);
  }
  // Hyphens do not separate fields, so both the id abc-123 and the hyphenated date come back
  // whole.
  const auto parsed = names::parse_file_name("buffer_gemini_abc-123_2025-01-31T140509Z.jsonl");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->edition, "gemini");
  EXPECT_EQ(parsed->conversation_id, "abc-123");
  EXPECT_EQ(parsed->start_stamp, "2025-01-31T140509Z");
}

TEST(CrashBufferNames, IdsAndPlatformsThatCannotLeaveTheFolder) {
  EXPECT_TRUE(names::is_usable_conversation_id("c1234-ab"));
  // The last entry is a two-byte UTF-8 letter, so letters outside ASCII are refused as well.
  for (const char* bad : {"", "../etc", "a/b", "a\\b", "a_b", "a b", "a.b", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(names::is_usable_conversation_id(bad));
  }
  // Each character here is allowed; the length of 129 alone makes the id unusable.
  EXPECT_FALSE(names::is_usable_conversation_id(std::string(129, 'a')));
  EXPECT_EQ(names::usable_edition_name("gemini"), "gemini");
  // An edition name is repaired rather than refused: underscore, slashes and dots are dropped, and
  // an empty name becomes a fixed word so that the field is not left blank.
  EXPECT_EQ(names::usable_edition_name("my_tool/../x"), "mytoolx");
  EXPECT_EQ(names::usable_edition_name(""), "unknown");
}

TEST(CrashBufferImages, DataUriDecoding) {
  struct Case {
    const char* uri;
    bool ok;
    const char* media_type;
    const char* bytes;
  };
  // Without the line break, aGVs gives "hel" and bG8 gives "lo". A lone "a" carries six bits, less
  // than one byte, so it fails, and an empty payload counts as a failure rather than an empty
  // picture.
  const Case cases[] = {
      {"data:image/png;base64,aGVsbG8=", true, "image/png", "hello"},
      {"DATA:Image/PNG;base64,aGVs\nbG8", true, "image/png", "hello"},  // lenient: case, line break, no padding
      {"data:;base64,aGk=", true, "", "hi"},
      {"data:image/svg+xml;charset=utf-8;base64,aGk=", true, "image/svg+xml", "hi"},
      {"data:image/png,hello", false, "", ""},  // not Base64
      {"data:image/png;base64,", false, "", ""},
      {"http://x/y.png", false, "", ""},
      {"data:image/png;base64,a", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto decoded = images::decode_data_uri(c.uri);
    ASSERT_EQ(decoded.has_value(), c.ok);
    // Refused URIs leave no value to look into, so the field checks are skipped.
    if (!c.ok) continue;
    EXPECT_EQ(decoded->media_type, c.media_type);
    EXPECT_EQ(decoded->bytes, c.bytes);
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_encode(""), "");
}

TEST(CrashBufferImages, ExtensionsAndMediaTypes) {
  const std::pair<const char*, const char*> to_ext[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"},  {"image/jpg", "jpg"},
      {"image/gif", "gif"}, {"image/webp", "webp"}, {"image/svg+xml", "svg"},
      {"image/bmp", "bmp"}, {"image/tiff", "bin"},  {"", "bin"}};
  for (const auto& [type, ext] : to_ext) EXPECT_EQ(images::extension_for_media_type(type), ext) << type;
  // The two mappings are not exact inverses: image/tiff is stored as bin, and bin reads back as
  // application/octet-stream.
  const std::pair<const char*, const char*> to_type[] = {{"a.png", "image/png"},
                                                         {"a.jpg", "image/jpeg"},
                                                         {"a.jpeg", "image/jpeg"},
                                                         {"a.gif", "image/gif"},
                                                         {"a.webp", "image/webp"},
                                                         {"a.svg", "image/svg+xml"},
                                                         {"a.bmp", "image/bmp"},
                                                         {"a.bin", "application/octet-stream"},
                                                         {"noext", "application/octet-stream"}};
  for (const auto& [ref, type] : to_type) EXPECT_EQ(images::media_type_for_ref(ref), type) << ref;
}

TEST(CrashBufferImages, StoredNamesAreDigestsOnly) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(images::is_stored_image_name(digest + ".png"));
  EXPECT_TRUE(images::is_stored_image_name(digest + ".bin"));
  // The digest must be exactly 64 lower-case hex digits followed by a plain extension; the last
  // entry has only 63.
  for (const std::string& bad : std::vector<std::string>{
           "../" + digest + ".png", digest, digest + ".", digest + "/x.png", std::string(64, 'g') + ".png",
           std::string(64, 'A') + ".png", digest + ".png/../../x", "..", digest.substr(1) + ".png"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(images::is_stored_image_name(bad));
  }
}

TEST(CrashBufferImages, CheapKeySeparatesPicturesThatDifferOnlyInTheMiddle) {
  // Both strings are 230 characters long and share their first 126 and last 100, so a key made
  // from length and ends alone would collide.
  const std::string head = "data:image/svg+xml;base64," + std::string(100, 'A');
  const std::string tail = std::string(100, 'B');
  const std::string a = head + "CCCC" + tail;
  const std::string b = head + "DDDD" + tail;
  EXPECT_NE(images::cheap_key(a), images::cheap_key(b));
  EXPECT_EQ(images::cheap_key(a), images::cheap_key(std::string(a)));
  // The key opens with the length, then the head and the tail. Five characters are short enough
  // for both to be the whole string. Here rfind with position 0 is a prefix test.
  EXPECT_EQ(images::cheap_key("short").rfind("5:short:short:", 0), 0u);
}

}  // namespace
}  // namespace quillet
