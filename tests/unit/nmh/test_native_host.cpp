// The native-messaging host: the browser's framing in both directions and the answers to the
// extension's requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/startup/user_quit.h"
#include "nmh/host.h"
#include "nmh/native_messaging.h"
#include "platform/single_instance.h"
#include "support/test_support.h"

namespace quillet::nmh {
namespace {

// Passes the largest 32-bit number as the limit, so the size check does not get in the way of the
// body being framed.
std::string framed(const std::string& body) {
  std::ostringstream out;
  EXPECT_TRUE(write_message(out, body, 0xffffffffu));
  return out.str();
}

// Makes the four length bytes alone, lowest first, so a test can announce a length that does not
// match what follows. Shifts bind tighter than &, so each byte is moved down before it is masked.
std::string prefix(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff), static_cast<char>(n >> 16 & 0xff),
                     static_cast<char>(n >> 24 & 0xff)};
}

TEST(NativeMessagingFrame, LengthIsLittleEndianAndMessagesFollowEachOther) {
  const std::string body(300, 'x');  // 300 = 0x012c: the low byte comes first
  const std::string wire = framed(body);
  ASSERT_EQ(wire.size(), 4u + 300u);
  // The length 4 is given because the literal contains zero bytes; read as a C string it would
  // stop after \x01.
  EXPECT_EQ(wire.substr(0, 4), std::string("\x2c\x01\x00\x00", 4));

  // The prefix has to count bytes, not characters: the first body has 11 characters but 17 bytes,
  // as each Japanese character takes three in UTF-8. A wrong count would make the second read
  // start in the middle of a message.
  std::istringstream in(framed("{\"a\":\"日本語\"}") + framed("{}"));
  ReadResult first = read_message(in);
  EXPECT_EQ(first.status, ReadStatus::ok);
  EXPECT_EQ(first.body, "{\"a\":\"日本語\"}");
  EXPECT_EQ(read_message(in).body, "{}");
  EXPECT_EQ(read_message(in).status, ReadStatus::end_of_input);
}

// Input that ends before the first byte is a normal end; two of the four prefix bytes are already
// a truncated frame. The two oversized rows have no body at all, so the length must be refused
// from the prefix alone, before anything is read or waited for.
TEST(NativeMessagingFrame, BadFramesAreToldApart) {
  struct Case {
    const char* name;
    std::string wire;
    ReadStatus expected;
  };
  // The byte c3 opens a two-byte sequence, but 28 cannot continue one. The bytes ed a0 80 would
  // spell U+D800, a surrogate, which UTF-8 does not allow. In both rows the prefix matches the
  // body, so only the encoding is wrong.
  const Case cases[] = {
      {"nothing", "", ReadStatus::end_of_input},
      {"half a prefix", std::string("\x05\x00", 2), ReadStatus::truncated},
      {"body shorter than its prefix", prefix(10) + "{}", ReadStatus::truncated},
      {"one byte over the limit", prefix(kMaxMessageBytes + 1), ReadStatus::too_large},
      {"a prefix of four gigabytes", prefix(0xffffffffu), ReadStatus::too_large},
      {"invalid UTF-8", prefix(4) + "\"\xc3\x28\"", ReadStatus::invalid_utf8},
      {"an encoded surrogate", prefix(5) + "\"\xed\xa0\x80\"", ReadStatus::invalid_utf8},
      {"empty body", prefix(0), ReadStatus::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.wire);
    EXPECT_EQ(read_message(in).status, c.expected);
  }
  // The limit itself is still allowed. The body is a run of letters and not JSON, so reading a
  // frame checks length and encoding but leaves the content to handle_request.
  std::istringstream at_limit(prefix(kMaxMessageBytes) + std::string(kMaxMessageBytes, 'a'));
  EXPECT_EQ(read_message(at_limit).status, ReadStatus::ok);
}

// No limit is passed, so the default applies. Not even the prefix may be written, because a reader
// would then wait for a body that never comes.
TEST(NativeMessagingFrame, AnAnswerOverTheLimitIsNotWritten) {
  std::ostringstream out;
  EXPECT_FALSE(write_message(out, std::string(kMaxMessageBytes + 1, 'a')));
  EXPECT_TRUE(out.str().empty());
}

// Stands in for the program the host looks for: it says whether it is running, counts the starts
// and remembers which port was asked.
struct FakeProgram {
  bool running = false;
  bool start_works = true;
  int starts = 0;
  unsigned short asked_port = 0;
  std::filesystem::path data_folder;  // set: the person's Quit is read from its marker
  // The lambdas hold this, so the object has to live until handle_request returns. The two null
  // entries are the start lock and the wait for the program to come up, which these tests do
  // without.
  HostOperations ops() {
    return {[this](unsigned short port) {
              asked_port = port;
              return running;
            },
            [this](unsigned short, std::string& error) {
              ++starts;
              // The text is set only on failure; the host passes it on as "detail" next to
              // start_failed.
              if (!start_works) error = "gemini_quillet: No such file or directory";
              return start_works;
            },
            [this] { return !data_folder.empty() && user_quit_remembered(data_folder); }, nullptr, nullptr};
  }
};

// A start is tried only for a valid start request while the program does not answer; a faulty
// request gets its own error and no start. After a successful start, "running" is still false
// here, since the fake has no wait and never changes its state.
TEST(NativeHostRequest, StartsTheProgramOnlyWhenItDoesNotAnswer) {
  struct Case {
    const char* name;
    std::string request;
    bool running;
    bool start_works;
    Json expected;
    int starts;
  };
  // Ports are numbers up to 65535, so 70000 is refused. The text "32112" is refused as well,
  // although it would convert to a valid port.
  const Case cases[] = {
      {"not running",
       R"({"command":"start","port":40123})",
       false,
       true,
       {{"ok", true}, {"running", false}, {"started", true}},
       1},
      {"already running",
       R"({"command":"start"})",
       true,
       true,
       {{"ok", true}, {"running", true}, {"started", false}},
       0},
      {"ping never starts",
       R"({"command":"ping"})",
       false,
       true,
       {{"ok", true}, {"running", false}, {"started", false}},
       0},
      {"start fails",
       R"({"command":"start"})",
       false,
       false,
       {{"ok", false}, {"error", "start_failed"}, {"detail", "gemini_quillet: No such file or directory"}},
       1},
      {"not JSON", "{", false, true, {{"ok", false}, {"error", "invalid_json"}}, 0},
      {"not an object", "[1]", false, true, {{"ok", false}, {"error", "invalid_request"}}, 0},
      {"no command", R"({"port":1})", false, true, {{"ok", false}, {"error", "command_required"}}, 0},
      {"unknown command",
       R"({"command":"run","port":1})",
       false,
       true,
       {{"ok", false}, {"error", "unknown_command"}},
       0},
      {"port out of range",
       R"({"command":"start","port":70000})",
       false,
       true,
       {{"ok", false}, {"error", "invalid_port"}},
       0},
      {"port as text",
       R"({"command":"start","port":"32112"})",
       false,
       true,
       {{"ok", false}, {"error", "invalid_port"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProgram program{c.running, c.start_works, 0, 0, {}};
    EXPECT_EQ(handle_request(c.request, program.ops()), c.expected);
    EXPECT_EQ(program.starts, c.starts);
  }
  // The ping names no port, so the host has to ask on the default one.
  FakeProgram program;
  handle_request(R"({"command":"ping"})", program.ops());
  EXPECT_EQ(program.asked_port, kDefaultReceiverPort);
}

TEST(NativeHostRequest, AMessageOfManyKeysIsRefusedUnread) {
  // A megabyte of keys: read in linear time and refused at the cap, not parsed key by key for a minute.
  std::string body = R"({"command":"ping")";
  // Stops 32 bytes short of the limit, which leaves room for the last key and the closing brace.
  // The body therefore stays within the allowed size, and the refusal comes from the number of
  // keys.
  for (int i = 0; body.size() < kMaxMessageBytes - 32; ++i) body += ",\"k" + std::to_string(i) + "\":0";
  body += "}";
  FakeProgram program;
  EXPECT_EQ(handle_request(body, program.ops()), (Json{{"ok", false}, {"error", "invalid_json"}}));
}

// Twenty hosts may all find the program silent at first. For the count to stay at one, the host
// that starts it must keep the lock until the program answers, and the others must ask again once
// they get the lock.
TEST(NativeHostRequest, ABurstOfStartRequestsStartsTheProgramOnce) {
  // One host per message, all at once; the start lock is the real one.
  const std::string lock_name = "Local\\quillet_test_nmh_start_" + std::to_string(::getpid());
  // Both are shared by all the host threads, hence atomic.
  std::atomic<int> starts{0};
  std::atomic<bool> answering{false};
  const HostOperations ops{
      [&](unsigned short) { return answering.load(); },
      [&](unsigned short, std::string&) {
        ++starts;
        return true;
      },
      nullptr,
      [&]() -> std::shared_ptr<void> { return platform::acquire_named_lock(lock_name, std::chrono::seconds(30)); },
      [&](unsigned short) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the program coming up
        answering = true;
        return true;
      }};
  // Sized before any thread starts and not resized later, so the references stay valid, and each
  // thread writes only its own element.
  std::vector<Json> answers(20);
  std::vector<std::thread> hosts;
  for (Json& answer : answers)
    hosts.emplace_back([&ops, &answer] { answer = handle_request(R"({"command":"start"})", ops); });
  // The threads hold references to locals of this test, so all must have ended before the answers
  // are read or the test returns.
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(starts.load(), 1);
  for (const Json& answer : answers) {
    EXPECT_EQ(answer["ok"], true);
    // This holds for the host that did the start too, because its wait reported the program as up.
    EXPECT_EQ(answer["running"], true);
  }
}

TEST(NamedLock, OneHolderAtATimeAndFreeOnceReleased) {
  // The process id keeps test runs that happen side by side from taking each other's lock.
  const std::string name = "Local\\quillet_test_named_lock_" + std::to_string(::getpid());
  auto first = platform::acquire_named_lock(name, std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  // The second attempt comes from the same thread that holds the lock, so the lock must not count
  // as its own and let it in again. After 50 ms it gives up with an empty pointer.
  EXPECT_FALSE(platform::acquire_named_lock(name, std::chrono::milliseconds(50)));
  // Dropping the last reference is what releases the lock; there is no separate unlock call.
  first.reset();
  EXPECT_TRUE(platform::acquire_named_lock(name, std::chrono::milliseconds(0)));
}

// After Quit from the program's menu, an opening chat page must not bring the program back; the
// person's own request (the widget's start button) still does, and a start by hand ends the Quit.
TEST(NativeHostRequest, ThePersonsQuitHoldsUntilTheyAskForTheProgram) {
  testing::TempDir tmp;
  FakeProgram program;
  program.data_folder = tmp.path() / "Gemini_Quillet";
  ASSERT_TRUE(remember_user_quit(program.data_folder));
  // The rows share one program and one Quit marker. The marker blocks a plain start but not one
  // with user_asked true, and quit_by_user is reported only while the program is not running.
  // user_asked has to be a real boolean: "yes" makes the whole request invalid.
  const struct {
    const char* name;
    std::string request;
    bool running;
    Json expected;
    int starts;
  } cases[] = {
      {"page opened: refused",
       R"({"command":"start"})",
       false,
       {{"ok", false}, {"error", "quit_by_user"}, {"quit_by_user", true}},
       0},
      {"ping tells the widget",
       R"({"command":"ping"})",
       false,
       {{"ok", true}, {"running", false}, {"started", false}, {"quit_by_user", true}},
       0},
      {"asked as text is not a request",
       R"({"command":"start","user_asked":"yes"})",
       false,
       {{"ok", false}, {"error", "invalid_request"}},
       0},
      {"running again (started by hand): no Quit to report",
       R"({"command":"ping"})",
       true,
       {{"ok", true}, {"running", true}, {"started", false}},
       0},
      {"the person asks: started",
       R"({"command":"start","user_asked":true})",
       false,
       {{"ok", true}, {"running", false}, {"started", true}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // State and counter are set anew for each row, so the expected number of starts belongs to
    // that row alone.
    program.running = c.running;
    program.starts = 0;
    EXPECT_EQ(handle_request(c.request, program.ops()), c.expected);
    EXPECT_EQ(program.starts, c.starts);
  }
  // With the marker gone, the same plain start that the first row refused goes through.
  forget_user_quit(program.data_folder);
  program.running = false;
  EXPECT_EQ(handle_request(R"({"command":"start"})", program.ops()),
            (Json{{"ok", true}, {"running", false}, {"started", true}}))
      << "once the program ran again, pages start it as before";
}

}  // namespace
}  // namespace quillet::nmh
