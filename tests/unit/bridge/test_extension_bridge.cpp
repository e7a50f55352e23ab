// Event bodies in, bridge records out.
#include <gtest/gtest.h>

#include "common/text.h"
#include "common/time_text.h"
#include "core/bridge/extension_bridge.h"
#include "core/registry/tool_registry.h"
#include "support/test_support.h"

namespace quillet {
namespace {

// The last character of the UTC text, its Z, is cut off and +00:00 put in its place, so these
// stamps test the form with a written offset. A negative count gives a time in the future, as
// seconds_ago(-5) does below.
std::string seconds_ago(int s) {
  std::string t = utc_iso(std::chrono::system_clock::now() - std::chrono::seconds(s));
  return t.substr(0, t.size() - 1) + "+00:00";
}

// The default time is worked out anew at each call, so an event made without a third argument
// counts as received just now. Tests about age must pass their own time.
ReceiverEvent event(const std::string& name, Json body, std::string received_at = seconds_ago(0)) {
  return ReceiverEvent{name, std::move(body), std::move(received_at), "127.0.0.1", "/event"};
}

// Messages go under the payload and the page's details under source, which is where a snapshot is
// read from. Both are plain Json, so a test can pass a text or a source without url to build a
// body that must be refused.
Json snapshot_body(Json messages, Json source = {{"url", "https://chat.example/app/1"}, {"title", "T"}}) {
  return Json{{"event", "snapshot"}, {"source", std::move(source)}, {"payload", {{"messages", std::move(messages)}}}};
}

Json msg(const std::string& role, const std::string& text) { return Json{{"role", role}, {"text", text}}; }

// The test framework builds a new fixture for each test, so no record, queued confirmation or
// stored image passes from one test to the next. The tool registry lives outside the state and is
// filled in SetUp, because a snapshot with a blank title takes its title from default_title.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_tool(Json{{"tool_id", "Gemini_Quillet"}, {"default_title", "Gemini_Conversation"}});
  }
  ExtensionBridgeState state;
};

// Compares the whole JSON form of the record, so a field that appears or goes missing fails the
// case as surely as a wrong value does.
TEST(NormalizeMessage, BuildsTheRecordFromOddInput) {
  struct Case {
    const char* name;
    Json input;
    std::optional<Json> expected;  // the record's JSON form; absent: invalid
  };
  // Trimming differs by field: role, msg_id, lang, src, img_ref and render_as are trimmed, while
  // text, code body, alt and display_role keep their spaces. List entries that are not maps are
  // dropped one by one without losing the message. An empty code_blocks list is still written out,
  // but an empty image_blocks list is left out. The number 1 counts as true for gen, whereas the
  // text "yes" does not set attachment_only.
  const std::vector<Case> cases = {
      {"not a map", Json::array({1}), std::nullopt},
      {"blank text", msg("user", " \n\t"), std::nullopt},
      {"no role", Json{{"text", "hi"}}, std::nullopt},
      {"null role", Json{{"role", nullptr}, {"text", "hi"}}, std::nullopt},
      {"role trimmed and lowered, text kept", msg("  Assistant ", "  hi  "),
       Json{{"role", "assistant"}, {"text", "  hi  "}, {"msg_id", nullptr}, {"code_blocks", Json::array()}}},
      {"msg id trimmed, blank is null", Json{{"role", "user"}, {"text", "a"}, {"msg_id", "  "}},
       Json{{"role", "user"}, {"text", "a"}, {"msg_id", nullptr}, {"code_blocks", Json::array()}}},
      {"everything",
       Json{{"role", "user"},
            {"text", "a"},
            {"msg_id", " m1 "},
            {"code_blocks", Json::array({Json{{"body", " x "}, {"lang", " py "}}, "skip", 5})},
            {"image_blocks", Json::array({Json{{"alt", " a "},
                                               {"src", " s "},
                                               {"img_ref", " r "},
                                               {"inline", true},
                                               {"gen", 1},
                                               {"render_as", " chart "}},
                                          nullptr})},
            {"display_role", " Gem "},
            {"attachment_only", true}},
       Json{{"role", "user"},
            {"text", "a"},
            {"msg_id", "m1"},
            {"code_blocks", Json::array({Json{{"body", " x "}, {"lang", "py"}}})},
            {"image_blocks", Json::array({Json{{"alt", " a "},
                                               {"src", "s"},
                                               {"data_uri", ""},
                                               {"title", ""},
                                               {"img_ref", "r"},
                                               {"inline", true},
                                               {"gen", true},
                                               {"render_as", "chart"}}})},
            {"display_role", " Gem "},
            {"attachment_only", true}}},
      {"odd types read as empty",
       Json{{"role", "user"},
            {"text", "a"},
            {"code_blocks", "x"},
            {"image_blocks", Json::object()},
            {"display_role", 5.5},
            {"attachment_only", "yes"}},
       Json{{"role", "user"},
            {"text", "a"},
            {"msg_id", nullptr},
            {"code_blocks", Json::array()},
            {"display_role", "5.5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = normalize_message(c.input);
    // This must be an ASSERT: the comparison below dereferences the expected value, which is only
    // allowed once both sides are known to agree on being present.
    ASSERT_EQ(m.has_value(), c.expected.has_value());
    if (m) {
      EXPECT_EQ(to_json(*m), *c.expected);
    }
  }
}

// A snapshot replaces the stored one only if it has a source url and at least one valid message.
// Otherwise the earlier record stays as it was, including its received time.
TEST_F(BridgeTest, SnapshotNormalisationAndInvalidSnapshotsKeepThePreviousOne) {
  // Of the three entries only the first survives: the second has blank text and the third is a
  // number. The blank title makes way for the registered default title.
  Json body = snapshot_body(Json::array({msg(" Assistant ", "hello"), msg("user", "  "), 7}),
                            Json{{"url", " https://chat.example/app/1 "}, {"title", "  "}, {"project", " P "}});
  body["payload"]["timestamp"] = "2026-01-02 03:04:05";
  body["payload"]["debug"] = Json{{"isTemporaryChat", true}};
  // The event name is trimmed and lowered to choose the handler, but raw_event keeps it as it
  // arrived, which is checked further down.
  state.ingest({event("  SNAPSHOT ", body)});
  auto snap = state.latest_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->url, "https://chat.example/app/1");
  EXPECT_EQ(snap->title, "Gemini_Conversation");
  ASSERT_EQ(snap->messages.size(), 1u);
  EXPECT_EQ(snap->messages[0].role, "assistant");
  EXPECT_EQ(snap->timestamp, "2026-01-02 03:04:05");
  EXPECT_EQ(snap->project, "P");
  EXPECT_TRUE(snap->is_temporary_chat);
  EXPECT_EQ(snap->raw_event.event, "  SNAPSHOT ");
  // Copied before the refused bodies go in, since snap is assigned again afterwards.
  const std::string first_received = snap->received_at;

  // In order: no url, no message left after normalising, messages that are not a list, messages
  // beside the payload instead of in it, and a source that is a text. Unlike status events, a
  // snapshot does not fall back to the body for its messages.
  const std::vector<Json> invalid = {
      snapshot_body(Json::array({msg("user", "x")}), Json{{"title", "no url"}}),
      snapshot_body(Json::array({msg("user", " "), msg("", "x")})),
      snapshot_body("not a list"),
      Json{{"source", {{"url", "https://chat.example/app/2"}}}, {"messages", Json::array({msg("user", "x")})}},
      Json{{"source", "https://chat.example/app/2"}, {"payload", {{"messages", Json::array({msg("user", "x")})}}}},
  };
  // The stamp lies five seconds ahead, so it differs from the first one. If a refused body were
  // stored after all, the comparison of received_at below would show it.
  for (const auto& body_case : invalid) state.ingest({event("snapshot", body_case, seconds_ago(-5))});
  snap = state.latest_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->received_at, first_received);
  EXPECT_EQ(snap->url, "https://chat.example/app/1");
}

// A blank project in the source counts as absent, so the body's own " Own " is used and trimmed to
// "Own". The payload has no timestamp here, so the body's is taken. Without a debug map the chat
// is not marked temporary.
TEST_F(BridgeTest, SnapshotProjectFallsBackToTheBodyAndTimestampToTheBody) {
  Json body = snapshot_body(Json::array({msg("user", "x")}), Json{{"url", "u"}, {"project", "  "}});
  body["project"] = " Own ";
  body["timestamp"] = " plain text ";
  state.ingest({event("snapshot", body)});
  auto snap = state.latest_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->project, "Own");
  EXPECT_EQ(snap->timestamp, "plain text");
  EXPECT_FALSE(snap->debug);
  EXPECT_FALSE(snap->is_temporary_chat);
}

TEST(SnapshotTimestamp, NormalisesIsoTextsAndKeepsOthers) {
  // The member sets TZ before the constructor body runs, so tzset already sees Tokyo. Without that
  // call the C library could go on using the zone it loaded earlier.
  struct LocalZone {
    testing::ScopedEnv tz{"TZ", "Asia/Tokyo"};
    LocalZone() { tzset(); }
  };
  // Held by pointer so that the zone can be ended at a chosen point, before the last tzset.
  auto zone = std::make_unique<LocalZone>();
  // Times with a zone are turned into local time without the fraction: 05:06:07Z plus 9 hours is
  // 14:06:07, and 20:06:07+01:00 is 19:06:07Z, so 04:06:07 on the next day in Tokyo. A time
  // without a zone is taken as local already and only loses its T. Missing seconds become 00. Text
  // that is no valid date, such as month 13, is kept unchanged, and blank text gives no value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"   ", std::nullopt},
      {"2026-03-04 05:06:07", "2026-03-04 05:06:07"},
      {"yesterday", "yesterday"},
      {"2026-03-04T05:06:07", "2026-03-04 05:06:07"},
      {"2026-03-04T05:06:07.987Z", "2026-03-04 14:06:07"},
      {"2026-03-04T20:06:07+01:00", "2026-03-05 04:06:07"},
      {"2026-03-04T05:06", "2026-03-04 05:06:00"},
      {"2026-13-04T05:06:07", "2026-13-04T05:06:07"},
      {"Tuesday", "Tuesday"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(normalize_snapshot_timestamp(input), expected);
  }
  // The environment has to be put back first and the C library told second. In the other order
  // later tests would still run on Tokyo time.
  zone.reset();
  tzset();
}

// The same now is passed to every case, so a slow run cannot age the records. The limits of 5 and
// 60 seconds lie well away from the age of 10.
TEST(Freshness, FollowsTheMaximumAge) {
  const auto now = std::chrono::system_clock::now();
  const std::string ten_ago = seconds_ago(10);
  struct Case {
    std::string received_at;
    std::optional<double> max_age;
    bool fresh;
  };
  // With no limit even an unreadable time counts as fresh, but as soon as there is a limit it does
  // not. Zero, negative and NaN limits all refuse the ten-second-old record.
  const std::vector<Case> cases = {
      {ten_ago, std::nullopt, true}, {ten_ago, 60.0, true},
      {ten_ago, 5.0, false},         {ten_ago, 0.0, false},
      {ten_ago, -1.0, false},        {ten_ago, std::nan(""), false},
      {"not a time", 60.0, false},   {"not a time", std::nullopt, true},
      {utc_iso(now), 60.0, true},  // a trailing Z reads as UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received_at);
    EXPECT_EQ(is_fresh(c.received_at, c.max_age, now), c.fresh);
  }
}

// The age is checked when a record is read, not when it arrives: the same status, 20 seconds old,
// is returned for a limit of 30 or none and withheld for 8.5 and 0.
TEST_F(BridgeTest, LatestRecordsHonourTheirAge) {
  state.ingest({event("status", Json{{"payload", {{"pageState", " ready "}}}}, seconds_ago(20))});
  EXPECT_TRUE(state.latest_status());
  EXPECT_TRUE(state.latest_status(30));
  EXPECT_FALSE(state.latest_status(8.5));
  EXPECT_FALSE(state.latest_status(0));
  state.ingest({event("snapshot", snapshot_body(Json::array({msg("user", "x")})), seconds_ago(20))});
  EXPECT_FALSE(state.latest_snapshot(2.5));
  // The received time can be read without an age limit, so it is still there for a snapshot that
  // was just withheld as too old.
  EXPECT_EQ(state.latest_snapshot_received_at(), seconds_ago(20));
  EXPECT_FALSE(state.latest_dom_batch_received_at());
}

TEST_F(BridgeTest, StatusAndTabRecords) {
  struct Case {
    const char* name;
    Json body;
    std::string page_state, page_url;
  };
  // The url in the payload wins over the one in the source, and either is trimmed. When the
  // payload is not a map, the page state is looked up in the body itself. A status with nothing
  // usable is still stored and gives empty texts.
  const std::vector<Case> cases = {
      {"page state and url from the payload",
       Json{{"source", {{"url", "s"}}}, {"payload", {{"pageState", " ready "}, {"state", "x"}, {"url", " p "}}}},
       "ready", "p"},
      {"state and source url as fall-backs", Json{{"source", {{"url", " s "}}}, {"payload", {{"state", "fetching"}}}},
       "fetching", "s"},
      {"no payload map: the body stands in", Json{{"pageState", "human_check"}, {"payload", 3}}, "human_check", ""},
      {"nothing", Json{{"source", "x"}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.ingest({event("status", c.body)});
    auto status = state.latest_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status_page_state(*status), c.page_state);
    EXPECT_EQ(status_page_url(*status), c.page_url);
  }
  // Status events have been taken in by now, yet the tab record is still empty: the two kinds are
  // kept apart.
  EXPECT_FALSE(state.latest_tab_event());
  state.ingest({event("tab_closed", Json{{"source", {{"url", "u"}}}})});
  auto tab = state.latest_tab_event();
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->source, (Json{{"url", "u"}}));
  // An unknown event leaves the tab record alone. A status whose body is only a text still
  // replaces the previous status, with an empty map as its payload.
  state.ingest({event("unknown", Json::object()), event("status", "not a map")});
  EXPECT_TRUE(state.latest_tab_event());
  EXPECT_EQ(state.latest_status()->payload, Json::object());
}

// Confirmations are collected in order of arrival instead of keeping just the latest. The one with
// a blank real_uuid is dropped, so three events give two entries. The source url goes before the
// payload's, which is used only for the second entry, where there is no source.
TEST_F(BridgeTest, ConfirmationsAreQueuedUntilConsumed) {
  state.ingest({
      event("conversation_id_confirmed", Json{{"source", {{"url", " https://a "}}},
                                              {"payload", {{"real_uuid", " u1 "}, {"tab_id", 7}, {"url", "p"}}}}),
      event("conversation_id_confirmed", Json{{"payload", {{"real_uuid", "  "}}}}),
      event("conversation_id_confirmed", Json{{"payload", {{"real_uuid", "u2"}, {"url", " p2 "}}}}),
  });
  // Reading empties the queue, so a caller must handle everything it gets here; the last check
  // shows that a second call returns nothing.
  auto confirmations = state.consume_conversation_id_confirmations();
  ASSERT_EQ(confirmations.size(), 2u);
  EXPECT_EQ(confirmations[0].real_uuid, "u1");
  EXPECT_EQ(confirmations[0].tab_id, 7);
  EXPECT_EQ(confirmations[0].source_url, "https://a");
  EXPECT_EQ(confirmations[1].source_url, "p2");
  EXPECT_TRUE(confirmations[1].tab_id.is_null());
  EXPECT_TRUE(state.consume_conversation_id_confirmations().empty());
}

// Here a batch without usable messages does replace the record, unlike a snapshot. After the
// "junk" body the message list is empty and the project from the first batch is gone too, so
// nothing is merged across batches.
TEST_F(BridgeTest, DomBatchReplacesTheRecordEvenWhenEmpty) {
  state.ingest(
      {event("dom_messages",
             Json{{"source", {{"url", " u "}, {"title", " t "}, {"project", " p "}}},
                  {"payload", {{"messages", Json::array({msg("User", "a"), msg("", "b")})}, {"scrollTop", 120.5}}}})});
  auto batch = state.latest_dom_batch();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->messages.size(), 1u);
  EXPECT_EQ(batch->messages[0].role, "user");
  EXPECT_EQ(batch->url, "u");
  EXPECT_EQ(batch->title, "t");
  EXPECT_EQ(batch->project, "p");
  EXPECT_EQ(batch->scroll_top, 120.5);
  EXPECT_EQ(batch->scroll_height, 0);
  state.ingest({event("dom_messages", Json{{"payload", {{"messages", "junk"}}}})});
  batch = state.latest_dom_batch();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->messages.empty());
  EXPECT_FALSE(batch->project);
}

TEST_F(BridgeTest, ImagesArrivingAfterTheirSnapshotFillIn) {
  Json m = msg("assistant", "see");
  // Three states of a block: k1 waits for its data, k2 already carries its own, and k3 will get an
  // image event that has no data.
  m["image_blocks"] = Json::array(
      {Json{{"img_ref", "k1"}}, Json{{"img_ref", "k2"}, {"data_uri", "data:own"}}, Json{{"img_ref", "k3"}}});
  state.ingest({event("snapshot", snapshot_body(Json::array({m})))});
  // The pair is the number of images that can be shown, then the number of all images. Only k2 has
  // data so far, hence 1 of 3.
  EXPECT_EQ(count_snapshot_images(state.latest_snapshot()->messages), (std::pair<std::size_t, std::size_t>{1, 3}));
  // The key and data may stand in the payload or directly in the body. Both are trimmed, since "
  // k1 " has to match the img_ref k1.
  state.ingest({event("image", Json{{"payload", {{"key", " k1 "}, {"data_uri", " data:one "}}}}),
                event("image", Json{{"key", "k2"}, {"data_uri", "data:other"}}),
                event("image", Json{{"payload", {{"key", "k3"}}}})});
  // The stored snapshot itself is filled in, so it has to be fetched again to see the new data.
  auto snap = state.latest_snapshot();
  ASSERT_TRUE(snap);
  const auto& blocks = snap->messages[0].image_blocks;
  EXPECT_EQ(blocks[0].data_uri, "data:one");
  EXPECT_EQ(blocks[1].data_uri, "data:own");  // a block with its own data is left alone
  EXPECT_EQ(blocks[2].data_uri, "");
  EXPECT_EQ(count_snapshot_images(snap->messages), (std::pair<std::size_t, std::size_t>{2, 3}));
  // A later snapshot picks up a stored image at once.
  state.ingest({event("snapshot", snapshot_body(Json::array({m})))});
  EXPECT_EQ(state.latest_snapshot()->messages[0].image_blocks[0].data_uri, "data:one");
}

// Two caps are tested, on entries and on total characters. Going over either one drops entries
// from the oldest on, where age means first insertion and not last replacement.
TEST(ImageStoreTest, EvictsTheOldestByCountAndSizeAndKeepsAgeOnReplacement) {
  ImageStore store;
  for (int i = 0; i < 400; ++i) store.store("k" + std::to_string(i), "v");
  store.store("k0", "replaced");  // keeps its place as the oldest
  // An empty key or an empty value is not stored. If either were, the count would go past 400 or
  // push out an old entry.
  store.store("", "x");
  store.store("x", "");
  EXPECT_EQ(store.size(), 400u);
  // The 401st key pushes out k0, even though k0 was written more recently than k1.
  store.store("k400", "v");
  EXPECT_EQ(store.size(), 400u);
  EXPECT_EQ(store.find("k0"), nullptr);
  ASSERT_NE(store.find("k1"), nullptr);
  EXPECT_EQ(store.keys().back(), "k400");

  ImageStore small(10, 10);
  small.store("a", "1234");
  small.store("b", "1234");
  // A replacement first gives back the old length: 4 + 4 is 8, less 4 and plus 2 is 6. Counting it
  // as an addition would give 10 and spoil the figures that follow.
  small.store("a", "12");     // total 6
  small.store("c", "12345");  // 11 > 10: "a" (oldest) goes
  EXPECT_EQ(small.keys(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(small.total_chars(), 9u);
  small.store("huge", std::string(20, 'x'));  // larger than the cap: everything else goes, it stays
  EXPECT_EQ(small.keys(), (std::vector<std::string>{"huge"}));
  EXPECT_EQ(ImageStore::kMaxTotalChars, 268435456u);
}

TEST(CountSnapshotImages, CountsBlocksAndMarkdownWebImages) {
  auto with_text = [](const std::string& text, std::vector<ImageBlock> blocks = {}) {
    Message m;
    m.role = "assistant";
    m.text = text;
    m.image_blocks = std::move(blocks);
    return m;
  };
  // A block with just a reference counts as an image that is not there yet, (0, 1). A block with a
  // src counts on both sides, (1, 1), and one with no field set counts on neither.
  ImageBlock ref_only;
  ref_only.img_ref = "r";
  ImageBlock empty;
  ImageBlock by_src;
  by_src.src = "https://x/y.png";
  using Pair = std::pair<std::size_t, std::size_t>;
  struct Case {
    const char* name;
    std::vector<Message> messages;
    Pair expected;
  };
  // The sums add up over blocks and text: the reference alone gives (0, 1) and the web image in
  // the text (1, 1), together (1, 2). In the text only an exclamation mark directly before the
  // bracket with an http or https address counts, so a plain link, ftp, data and "! [" give
  // nothing.
  const std::vector<Case> cases = {
      {"nothing", {}, {0, 0}},
      {"ref only and a web image", {with_text("![a](https://e.com/p.png)", {ref_only})}, {1, 2}},
      {"scheme in any case, space after the parenthesis",
       {with_text("![]( HTTP://e.com/a) ![b](HtTpS://e/b)")},
       {2, 2}},
      {"not web images", {with_text("[a](https://e.com) ![a](ftp://e) ![a](data:x) ! [a](http://e)")}, {0, 0}},
      {"empty block and src block", {with_text("x", {empty, by_src})}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_snapshot_images(c.messages), c.expected);
  }
}

}  // namespace
}  // namespace quillet
