// The simplified save of recovered conversations, writing real files: formats, folders, names,
// and what a failure leaves.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>

#include "common/time_text.h"
#include "core/save/save_services.h"
#include "core/save/titles.h"
#include "recovery_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::LoggedLine;
using testing::message;
using testing::RecoveryTest;
using testing::ScopedEnv;
using testing::slurp;

// Runs the real recovery save over small renderers that note each call in `rendered` and throw for
// the formats listed in `failing`. Tests write the settings, call save_fn(), then compare the
// calls and the files on disk.
class RecoverySave : public RecoveryTest {
 protected:
  // Can use `saves` because base class members are constructed before this one.
  fs::path default_dir = saves.path() / "default";
  std::mutex rendered_lock;                    // the formats of a save render at the same time
  std::vector<std::string> rendered;           // "fmt:title:url:tags", in call order
  std::map<std::string, std::string> failing;  // format -> the renderer's failure
  const std::vector<Message> chat = {message("user", "question"), message("model", "answer")};

  // `fmt` is captured by value, since the renderer lives longer than the parameter. It also points
  // to the fixture, so it must not be used after the test.
  TextRenderer text_renderer(const std::string& fmt) {
    return
        [this, fmt](const std::string& title, const std::string& url, const std::string& ts,
                    const std::vector<Message>& messages, const std::optional<std::string>& tags, bool, const Json&) {
          // Thrown before the call is recorded, so a failing format never appears in `rendered`.
          // The map is read without the lock; the tests fill it before the save starts.
          if (failing.count(fmt)) throw std::runtime_error(failing.at(fmt));
          std::lock_guard lock(rendered_lock);
          // Missing tags are written as "-", which keeps them distinct from empty ones.
          rendered.push_back(fmt + ":" + title + ":" + url + ":" + tags.value_or("-"));
          EXPECT_EQ(ts.size(), 19u);
          // back() needs at least one message, so the save has to turn away an empty conversation
          // before it gets here.
          return fmt + " " + title + "\n" + messages.back().text;
        };
  }

  // The last slot is the PDF renderer, and leaving it empty means no PDF support. A text renderer
  // returns its text for the caller to write, while the PDF one writes `out` itself and reports
  // success.
  RendererSet renderers(bool with_pdf = false) {
    RendererSet set{text_renderer("md"), text_renderer("txt"), text_renderer("html"), {}};
    if (with_pdf)
      set.pdf = [this](const std::string& title, const std::string&, const std::string&, const std::vector<Message>&,
                       const fs::path& out, const std::optional<std::string>&, bool, const Json&) {
        std::lock_guard lock(rendered_lock);
        rendered.push_back("pdf:" + title);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // true is returned.
        std::ofstream(out, std::ios::binary) << "%PDF-1.4";
        return true;
      };
    return set;
  }

  // The save destination of a live save: the program's save folder over `default_dir`, these renderers.
  RecoverySaveFn save_fn(bool with_pdf = false) {
    auto edition = std::make_shared<EditionProfile>();
    edition->edition_name = "gemini";
    edition->renderers = renderers(with_pdf);
    SaveServices services;
    services.edition = edition;
    services.default_save_dir = default_dir;
    return make_recovery_save_fn(
        make_save_destination(services), [](std::string_view t, std::string_view d) { return sanitize_title(t, d); },
        log_fn);
  }

  // Every file below `root`, as paths relative to it.
  static std::set<std::string> files_below(const fs::path& root) {
    // A set makes the comparison independent of directory order, and generic_string() gives
    // forward slashes on every platform. Folders are left out, and a missing root gives an empty
    // set.
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).generic_string());
    return out;
  }
};

// Names begin with the second of the save ("YYYY_MM_DD_HHMMSS_", as a live save names them); this
// puts STAMP in its place.
std::string without_stamp(const std::string& relative) {
  const auto slash = relative.rfind('/');
  // For "md/2025_01_31_140509_Chat.md" the name starts at 3. The stamp takes 17 characters, so the
  // underscore after it is at 20 and the result is "md/STAMP_Chat.md".
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The length is tested first, which keeps the index in range. A name too short or without the
  // underscore is returned unchanged.
  if (relative.size() < start + 18 || relative[start + 17] != '_') return relative;
  return relative.substr(0, start) + "STAMP" + relative.substr(start + 17);
}

// The save root of a live save below a chosen folder.
const std::string kLog = "Gemini_Quillet_Log/";

TEST_F(RecoverySave, FormatsFoldersAndNames) {
  struct Case {
    const char* name;
    Json settings;
    std::string title;
    bool with_pdf;
    std::vector<std::string> expect_rendered;
    std::set<std::string> expect_files;  // below the save folder (SAVE_DIRECTORY = saves/root)
    bool expect_result;
  };
  // Formats are matched without regard to case or spaces and written in a fixed order, so "HTML,
  // md" gives md, then html. In the title "a/b: c?" the slash and the colon become underscores and
  // nothing is left of the final question mark, giving "a_b_ c".
  const Case cases[] = {
      {"formats in the writing order of every save",
       {{"OUTPUT_FORMAT", "HTML, md"}},
       "Chat",
       false,
       {"md:Chat:https://u:-", "html:Chat:https://u:-"},
       {kLog + "html/STAMP_Chat.html", kLog + "md/STAMP_Chat.md"},
       true},
      {"unknown and repeated names dropped",
       {{"OUTPUT_FORMAT", "TXT, docx,  txt "}},
       "Chat",
       false,
       {"txt:Chat:https://u:-"},
       {kLog + "txt/STAMP_Chat.txt"},
       true},
      {"nothing usable means html",
       {{"OUTPUT_FORMAT", "docx"}},
       "Chat",
       false,
       {"html:Chat:https://u:-"},
       {kLog + "html/STAMP_Chat.html"},
       true},
      {"pdf without PDF support writes nothing",
       {{"OUTPUT_FORMAT", Json::array({"pdf"})}},
       "Chat",
       false,
       {},
       {},
       false},
      {"pdf with PDF support",
       {{"OUTPUT_FORMAT", Json::array({"pdf"})}},
       "Chat",
       true,
       {"pdf:Chat"},
       {kLog + "pdf/STAMP_Chat.pdf"},
       true},
      {"no title: recovered_ and the id",
       {{"OUTPUT_FORMAT", "md"}},
       "  ",
       false,
       {"md:recovered_pending-3f:https://u:-"},
       {kLog + "md/STAMP_recovered_pending-3f.md"},
       true},
      {"title made safe for file names",
       {{"OUTPUT_FORMAT", "md"}},
       "a/b: c?",
       false,
       {"md:a_b_ c:https://u:-"},
       {kLog + "md/STAMP_a_b_ c.md"},
       true},
      {"subfolder switched off",
       {{"OUTPUT_FORMAT", "md"}, {"USE_MD_SUBFOLDER", false}},
       "Chat",
       false,
       {"md:Chat:https://u:-"},
       {kLog + "STAMP_Chat.md"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = saves.path() / "root";
    // Files of the previous case would otherwise be counted in this one.
    fs::remove_all(root);
    rendered.clear();
    Json document = load_settings();
    // load_settings() returns what the previous case saved, so the shared values are set afresh
    // first. The case's own settings follow and win.
    document["USE_MD_SUBFOLDER"] = true;
    document["SAVE_DIRECTORY"] = root.string();
    for (const auto& [key, value] : c.settings.items()) document[key] = value;
    save_settings(document);

    const RecoveredFiles saved = save_fn(c.with_pdf)("pending-3f", c.title, "https://u", chat);
    EXPECT_EQ(saved.written, c.expect_result);
    // The renderers run at the same time, so their order of calls is open. A multiset ignores the
    // order but still notices a format rendered twice.
    EXPECT_EQ(std::multiset<std::string>(rendered.begin(), rendered.end()),
              std::multiset<std::string>(c.expect_rendered.begin(), c.expect_rendered.end()));
    std::vector<std::string> formats_written, formats_expected;
    for (const fs::path& path : saved.paths) formats_written.push_back(path.extension().string().substr(1));
    for (const std::string& call : c.expect_rendered) formats_expected.push_back(call.substr(0, call.find(':')));
    EXPECT_EQ(formats_written, formats_expected) << "the files in writing order";
    std::set<std::string> files;
    for (const std::string& f : files_below(root)) files.insert(without_stamp(f));
    EXPECT_EQ(files, c.expect_files);
  }
}

TEST_F(RecoverySave, FolderSettings) {
  // Points "~" at the temporary folder, so "~/notes" becomes the `notes` folder below `saves`.
  ScopedEnv home_env("HOME", saves.path().string());
  struct Case {
    const char* name;
    Json settings;
    fs::path expect_folder;
  };
  // Only a folder from SAVE_DIRECTORY gets the "Gemini_Quillet_Log" level. The default folder and
  // a format's own folder hold the "md" subfolder directly.
  const Case cases[] = {
      {"no save folder: the default one", {{"SAVE_DIRECTORY", "  "}}, default_dir / "md"},
      {"the save folder, trimmed",
       {{"SAVE_DIRECTORY", " " + (saves.path() / "chosen").string() + " "}},
       saves.path() / "chosen" / "Gemini_Quillet_Log" / "md"},
      {"the format's own folder with ~", {{"MD_SAVE_DIRECTORY", "~/notes"}}, saves.path() / "notes" / "md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = load_settings();
    document["OUTPUT_FORMAT"] = "md";
    // Both folders are blanked so that the choice of an earlier case does not carry over.
    document["SAVE_DIRECTORY"] = "";
    document["MD_SAVE_DIRECTORY"] = "";
    for (const auto& [key, value] : c.settings.items()) document[key] = value;
    save_settings(document);
    ASSERT_TRUE(save_fn()("id", "Chat", "", chat));
    const auto files = files_below(c.expect_folder);
    ASSERT_EQ(files.size(), 1u);
    // The renderer returned a bare \n, while the saved file has to hold \r\n.
    EXPECT_EQ(slurp(c.expect_folder / *files.begin()), "md Chat\r\nanswer");
    fs::remove_all(c.expect_folder);
  }
}

TEST_F(RecoverySave, ExistingFilesAreNumberedNeverReplaced) {
  const fs::path root = saves.path() / "root";
  settings({{"OUTPUT_FORMAT", "html"}, {"SAVE_DIRECTORY", root.string()}});
  // The names of this second and the next few, taken already: the save lands on " (1)".
  const auto now = std::chrono::system_clock::now();
  const fs::path folder = root / "Gemini_Quillet_Log" / "html";
  fs::create_directories(folder);
  // Names carry the time to the second, and the save may start a little after `now`. With `now` at
  // 14:05:09, the names up to 14:05:13 are taken, so the save still meets an existing one.
  for (int s = 0; s < 5; ++s)
    std::ofstream(folder /
                  (build_basename("Chat", std::nullopt, Json::object(), now + std::chrono::seconds(s)) + ".html"))
        << "old";

  ASSERT_TRUE(save_fn()("id", "Chat", "", chat));
  std::set<std::string> numbered;
  for (const std::string& f : files_below(root)) {
    if (f.find(" (1)") != std::string::npos)
      numbered.insert(f);
    else
      EXPECT_EQ(slurp(root / f), "old") << f;
  }
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(slurp(root / *numbered.begin()), "html Chat\r\nanswer");
}

TEST_F(RecoverySave, AFailingFormatDoesNotStopTheOthers) {
  const fs::path root = saves.path() / "root";
  struct Case {
    const char* name;
    // Runs after the cleanup and the settings of its case, since the cleanup would undo the
    // damage.
    std::function<void()> break_it;
    const char* expect_logged;
    bool expect_result;
  };
  // In the first two cases only HTML breaks, by an exception or by a plain file blocking its
  // folder, and Markdown still makes the save a success. The result turns false only when both
  // formats fail.
  const Case cases[] = {
      {"renderer fails", [&] { failing["html"] = "bad markup"; }, "recovery render failed", true},
      {"folder cannot be created",
       [&] {
         fs::create_directories(root / "Gemini_Quillet_Log");
         std::ofstream(root / "Gemini_Quillet_Log" / "html") << "a file where the folder belongs";
       },
       "recovery render failed", true},
      {"every format fails", [&] { failing["html"] = failing["md"] = "down"; }, "recovery render failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    failing.clear();
    logged.clear();
    settings({{"OUTPUT_FORMAT", "html,md"}, {"SAVE_DIRECTORY", root.string()}});
    c.break_it();
    EXPECT_EQ(save_fn()("id", "Chat", "", chat).written, c.expect_result);
    // In the last case Markdown logs the same message, so the line is picked by its format as
    // well.
    const LoggedLine* line = nullptr;
    for (const LoggedLine& l : logged)
      if (l.message == c.expect_logged && l.values["format"] == "html") line = &l;
    ASSERT_TRUE(line) << "the HTML failure is logged with its format";
    // The wording is not fixed, because the folder error takes its text from the system.
    EXPECT_FALSE(line->values["error"].get<std::string>().empty());
    EXPECT_EQ(files_below(root / "Gemini_Quillet_Log" / "md").size(), c.expect_result ? 1u : 0u);
  }
}

TEST_F(RecoverySave, NoMessagesNoFiles) {
  settings({{"OUTPUT_FORMAT", "md"}, {"SAVE_DIRECTORY", (saves.path() / "root").string()}});
  // An empty conversation counts as not saved, so no renderer is called and the save folder is not
  // created.
  EXPECT_FALSE(save_fn()("id", "Chat", "", {}));
  EXPECT_TRUE(rendered.empty());
  EXPECT_FALSE(fs::exists(saves.path() / "root"));
}

}  // namespace
}  // namespace quillet
