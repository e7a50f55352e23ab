/*
 * Saves small conversations through write_conversation and checks the files, outcomes and console
 * lines that result. The fixture's context() turns the current settings into a plan with stub
 * renderers, write() adds a fixed document and runs it, and save() does the same but expects no
 * failure and returns the paths. A test therefore changes settings before calling context(), then
 * may swap renderers or callbacks in the plan it got back. Later tests cover failing formats, a
 * dying process and competing threads, and the last one runs the command-line tool in a process of
 * its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/text.h"
#include "core/save/conversation_writer.h"
#include "core/save/output_dispatch.h"
#include "core/save/titles.h"
#include "support/test_paths.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;
using Paths = std::vector<fs::path>;

// Takes both strings by value and moves them in, so literals and temporaries reach the message
// without a second copy.
Message message(std::string role, std::string text) {
  Message m;
  m.role = std::move(role);
  m.text = std::move(text);
  return m;
}

// Real files in a temporary save root; renderers that say which format and title they rendered.
class Dispatch : public ::testing::Test {
 protected:
  testing::ScopedDataHome data_home;  // the interface language is read from a settings file of our own
  TempDir dir;
  // Initialised from dir, so it has to stay declared below it: members are built in declaration
  // order.
  fs::path root = dir.path() / "Gemini_Quillet_Log";
  Json settings = Json::object();
  // Counted by the callback that context() installs, and summed over all saves of one test.
  int pdf_warnings = 0;
  // The second text holds a bare line feed, which lets the content checks show that line ends
  // inside a message are converted as well as those between messages.
  std::vector<Message> messages = {message("user", "Hello"), message("assistant", "Hi\nthere")};
  // Keeps the overrides made in SetUp alive until the fixture is destroyed; as locals they would
  // end before the test body starts.
  std::vector<std::unique_ptr<ScopedEnv>> env;

  void SetUp() override {
    // These keys are overridden with no value for the length of a test, so that what the
    // developer's shell has set for them does not mix with the settings a test chooses.
    for (const char* key : {"OUTPUT_FORMATS", "OUTPUT_FORMAT", "USE_PROJECT_SUBFOLDER", "USE_CODE_CHAT_SUBFOLDER"})
      env.push_back(std::make_unique<ScopedEnv>(key, std::nullopt));
  }

  // The format name is captured by value because the returned renderer outlives the argument. With
  // "md", title "Plan" and tags "[AI]" the first line is "md:Plan:[AI]"; missing tags show as "-".
  // Each message follows as "role: text" on a line of its own.
  static TextRenderer text_renderer(const std::string& fmt) {
    return [fmt](const std::string& title, const std::string&, const std::string&, const std::vector<Message>& msgs,
                 const std::optional<std::string>& tags, bool, const Json&) {
      std::string out = fmt + ":" + title + ":" + tags.value_or("-") + "\n";
      for (const Message& m : msgs) out += m.role + ": " + m.text + "\n";
      return out;
    };
  }

  // The plan of a save into `root` with the fixture's settings (read when the plan is made).
  OutputPlan context() {
    OutputPlan plan;
    plan.save_root = root;
    // A copy: changing the fixture's settings afterwards does not reach a plan that already
    // exists.
    plan.settings = settings;
    OutputTools& ctx = plan.output;
    ctx.renderers.markdown = text_renderer("md");
    ctx.renderers.html = text_renderer("html");
    ctx.renderers.text = text_renderer("txt");
    // Unlike the text renderers, which return their content, this one writes the file at the path
    // it is given and answers whether that worked. The temporary stream is closed at the end of
    // the statement, so the bytes are on disk before it returns.
    ctx.renderers.pdf = [](const std::string& title, const std::string&, const std::string&,
                           const std::vector<Message>&, const fs::path& out, const std::optional<std::string>&, bool,
                           const Json&) {
      std::ofstream(out, std::ios::binary | std::ios::trunc) << "%PDF-1.4 " << title;
      return true;
    };
    ctx.have_pdf = true;
    // Captures the fixture, so a plan must not be used after its test has ended.
    ctx.show_pdf_dependency_warning = [this] { ++pdf_warnings; };
    ctx.edition_name = "gemini";
    return plan;
  }

  // The plan comes in by value, so setting the base name changes this call's copy and a test can
  // save the same plan again. The document title stays "Plan" whatever base is passed, which keeps
  // file name and rendered title apart in the checks.
  WriteResult write(OutputPlan plan, const std::string& base = "Plan", bool temporary = false,
                    const std::optional<std::string>& project = std::nullopt) {
    Document document;
    document.messages = messages;
    document.title = "Plan";
    document.source_url = "https://example.invalid/app/1";
    document.display_time = "2025-01-31 09:05:07";
    document.tags = "[AI]";
    document.conversation_id = "c1";
    document.project = project;
    document.kind.temporary = temporary;
    plan.title.fixed_basename = base;
    return write_conversation(std::move(document), plan);
  }

  // The files written by a save that must succeed.
  Paths save(const OutputPlan& plan, const std::string& base = "Plan", bool temporary = false,
             const std::optional<std::string>& project = std::nullopt) {
    const WriteResult result = write(plan, base, temporary, project);
    // The streamed details are evaluated only when the expectation fails, so failure() is not
    // dereferenced while it is null.
    EXPECT_EQ(result.failure(), nullptr) << result.failure()->format << ": " << result.failure()->error;
    return result.written();
  }

  // Every regular file below the temporary folder.
  std::set<fs::path> all_files() const {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) files.insert(entry.path());
    return files;
  }
};

TEST_F(Dispatch, FixedFormatOrderIntoFormatFolders) {
  // Requested in a scrambled order on purpose: the result is expected as md, html, txt, pdf
  // however the setting lists them.
  settings["OUTPUT_FORMAT"] = {"pdf", "txt", "md", "html"};
  const Paths written = save(context());
  EXPECT_EQ(written, (Paths{root / "md" / "Plan.md", root / "html" / "Plan.html", root / "txt" / "Plan.txt",
                            root / "pdf" / "Plan.pdf"}));
  // The stub renderer emits bare line feeds, so each CR LF here was made on the way to disk,
  // including the one inside "Hi\nthere".
  EXPECT_EQ(slurp(root / "md" / "Plan.md"), "md:Plan:[AI]\r\nuser: Hello\r\nassistant: Hi\r\nthere\r\n");
  EXPECT_EQ(slurp(root / "pdf" / "Plan.pdf"), "%PDF-1.4 Plan");
  // Compares the whole temporary folder with the reported paths, so a leftover working file would
  // fail the test as much as a missing one.
  EXPECT_EQ(all_files(), std::set<fs::path>(written.begin(), written.end()));
}

TEST_F(Dispatch, TextWrittenAsUtf8WithoutBomAndCrLf) {
  settings["OUTPUT_FORMAT"] = {"txt"};
  OutputPlan plan = context();
  OutputTools& ctx = plan.output;
  // Mixes a leading byte order mark with LF, CR LF and a lone CR. The mark must go, each of the
  // three becomes one CR LF, with the existing pair not doubled, and no line end is added after
  // the last character. The generic lambda accepts the renderer's arguments without naming them.
  ctx.renderers.text = [](auto&&...) { return std::string("\xEF\xBB\xBF一\n二\r\n三\r四"); };
  const Paths written = save(plan);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(slurp(written[0]), "一\r\n二\r\n三\r\n四");
}

TEST_F(Dispatch, PrintsSavedLines) {
  settings["OUTPUT_FORMAT"] = {"md", "txt"};
  ::testing::internal::CaptureStdout();
  const Paths written = save(context());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The console also carries log lines; the "Saved:" lines must come whole and in writing order.
  std::vector<std::string> saved_lines;
  std::istringstream lines(out);
  // Calling rfind with position 0 can match only at the start of the line, which makes it a prefix
  // test.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Saved: ", 0) == 0) saved_lines.push_back(line);
  EXPECT_EQ(saved_lines,
            (std::vector<std::string>{"Saved: " + path_to_utf8(written[0]), "Saved: " + path_to_utf8(written[1])}));
}

TEST_F(Dispatch, ExistingFilesAreNeverReplaced) {
  dir.write("Gemini_Quillet_Log/html/Plan.html", "old");
  dir.write("Gemini_Quillet_Log/html/Plan (1).html", "old 1");
  // No format is set here, and the expected result is a single html file: that is the default the
  // later tests without OUTPUT_FORMAT rely on too.
  const Paths written = save(context());
  EXPECT_EQ(written, Paths{root / "html" / "Plan (2).html"});
  EXPECT_EQ(slurp(root / "html" / "Plan.html"), "old");
  EXPECT_EQ(slurp(root / "html" / "Plan (1).html"), "old 1");
  // Ten characters cover "html:Plan:". The number goes into the file name only, while the rendered
  // title stays "Plan".
  EXPECT_EQ(slurp(written[0]).substr(0, 10), "html:Plan:");
}

TEST_F(Dispatch, KeepsCountingAfterNineHundredNinetyNine) {
  fs::create_directories(root / "html");
  std::ofstream(root / "html" / "Plan.html") << "0";
  // Together with the plain name this occupies a thousand names, so the first free one is "Plan
  // (1000).html". A search that gave up at three digits would fail or overwrite here.
  for (int n = 1; n <= 999; ++n) std::ofstream(root / "html" / ("Plan (" + std::to_string(n) + ").html")) << n;
  EXPECT_EQ(save(context()), Paths{root / "html" / "Plan (1000).html"});
  EXPECT_EQ(slurp(root / "html" / "Plan (999).html"), "999");
}

TEST_F(Dispatch, FolderOfItsOwnWithoutSubfolder) {
  settings["OUTPUT_FORMAT"] = {"html", "md"};
  // Only html is redirected. With its subfolder switched off the file lands directly in "mine",
  // while md keeps its usual folder under the save root.
  settings["HTML_SAVE_DIRECTORY"] = path_to_utf8(dir.path() / "mine");
  settings["USE_HTML_SUBFOLDER"] = false;
  EXPECT_EQ(save(context()), (Paths{root / "md" / "Plan.md", dir.path() / "mine" / "Plan.html"}));
}

TEST_F(Dispatch, NothingEscapesTheSaveRoot) {
  settings["USE_PROJECT_SUBFOLDER"] = true;
  // Of "../x" only "x" survives as a folder name, and ".." in the next call leaves no project
  // folder at all.
  EXPECT_EQ(save(context(), "Plan", false, "../x"), Paths{root / "html" / "x" / "Plan.html"});
  EXPECT_EQ(save(context(), "Plan", false, ".."), Paths{root / "html" / "Plan.html"});
  const Paths hostile = save(context(), "../../escaped", false, "../../..");
  ASSERT_EQ(hostile.size(), 1u);
  // The exact file name is left open; what matters is that neither the base name nor the project
  // moved the file out of the html folder.
  EXPECT_EQ(hostile[0].parent_path(), root / "html");
  // The scan starts one level above the save root, so a file that climbed out by one step is seen.
  // The slash added to the prefix keeps a sibling folder whose name merely begins like the root
  // from passing.
  for (const fs::path& file : all_files())
    EXPECT_TRUE(starts_with(path_to_utf8(file), path_to_utf8(root) + "/")) << file;
}

TEST_F(Dispatch, EmptyBaseNameFallsBackToTheDefaultTitle) {
  const Paths written = save(context(), " ._ ");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].parent_path(), root / "html");
  // If the base were trimmed to nothing and no default took its place, the name would be just
  // ".html", a hidden file on Unix; the leading dot gives that away.
  EXPECT_NE(written[0].filename().string().front(), '.');
}

TEST_F(Dispatch, DeviceNamesOfWindowsAreNotUsedAsFileNames) {
  // Windows reserves these names in any letter case and also with an extension, so "aux.notes"
  // counts because of the part before its dot, and "LPT9 " despite its trailing space. An
  // underscore in front is the only change: "nul" becomes "_nul.html".
  for (const char* base : {"CON", "nul", "Com1", "LPT9 ", "aux.notes"}) {
    const Paths written = save(context(), base);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().string(), "_" + std::string(base) + ".html");
  }
  // The comparison takes in the whole word, so a name that only begins with "CON" is left alone.
  EXPECT_EQ(save(context(), "CONSOLE"), Paths{root / "html" / "CONSOLE.html"});
}

TEST_F(Dispatch, MissingPdfSupportSkipsPdfAndWarnsOnce) {
  settings["OUTPUT_FORMAT"] = {"pdf", "md", "html"};
  OutputPlan plan = context();
  OutputTools& ctx = plan.output;
  ctx.have_pdf = false;
  // save() also expects failure() to be null, so leaving out the PDF for lack of support counts as
  // a skip and not as a failed format.
  EXPECT_EQ(save(plan), (Paths{root / "md" / "Plan.md", root / "html" / "Plan.html"}));
  EXPECT_EQ(pdf_warnings, 1);
  EXPECT_FALSE(fs::exists(root / "pdf" / "Plan.pdf"));
}

TEST_F(Dispatch, PdfSupportReportedUnavailableByTheRenderer) {
  settings["OUTPUT_FORMAT"] = {"pdf", "md"};
  OutputPlan plan = context();
  OutputTools& ctx = plan.output;
  // This exception type is what separates missing support from a failed rendering: it leads to the
  // same skip and warning as have_pdf being false, though it surfaces only once the renderer runs.
  ctx.renderers.pdf = [](auto&&...) -> bool { throw PdfSupportUnavailable(); };
  EXPECT_EQ(save(plan), Paths{root / "md" / "Plan.md"});
  EXPECT_EQ(pdf_warnings, 1);
  EXPECT_FALSE(fs::exists(root / "pdf" / "Plan.pdf")) << "the reserved name is released";
}

TEST_F(Dispatch, PdfFailureIsReportedWithWhatWasWritten) {
  settings["OUTPUT_FORMAT"] = {"pdf", "md"};
  // Three ways for a renderer to fail. The last one answers true without creating a file, so the
  // answer alone must not be taken as proof of a saved PDF.
  struct Case {
    const char* name;
    PdfRenderer renderer;
  } cases[] = {
      {"throws", [](auto&&...) -> bool { throw std::runtime_error("font missing"); }},
      {"answers false", [](auto&&...) { return false; }},
      {"writes nothing", [](auto&&...) { return true; }},
  };
  for (auto& c : cases) {
    OutputPlan plan = context();
    OutputTools& ctx = plan.output;
    ctx.renderers.pdf = c.renderer;
    ::testing::internal::CaptureStdout();
    // Calls write() and not save(), because a failure is the expected outcome here.
    const WriteResult result = write(plan);
    ASSERT_NE(result.failure(), nullptr) << c.name << ": no error";
    EXPECT_EQ(result.failure()->format, "pdf") << c.name;
    EXPECT_EQ(result.failure()->folder, root / "pdf");
    ASSERT_EQ(result.written().size(), 1u);
    // Uses the reported path, not a fixed name: the passes share one save root, so from the second
    // on "Plan.md" is already taken.
    EXPECT_TRUE(fs::exists(result.written()[0]));
    // Reading the captured output also ends the capture, which has to happen before the next pass
    // starts a new one.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[WARN] PDF save failed: "), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root / "pdf")) << c.name << ": no partial PDF left";
  }
  // The dependency warning is for missing support only; a renderer that ran and failed must not
  // trigger it.
  EXPECT_EQ(pdf_warnings, 0);
}

#ifndef _WIN32
// The process dies while the PDF renderer is writing (a crash, a killed program): nothing is left
// under the PDF's name, so no later look at the folder takes a cut file for a saved PDF.
TEST_F(Dispatch, APdfCutShortByACrashLeavesNothingUnderItsName) {
  settings["OUTPUT_FORMAT"] = {"md", "pdf"};
  OutputPlan plan = context();
  plan.output.renderers.pdf = [](const std::string&, const std::string&, const std::string&,
                                 const std::vector<Message>&, const fs::path& out, const std::optional<std::string>&,
                                 bool, const Json&) -> bool {
    // The temporary stream is flushed and closed at the end of this statement, so the cut bytes
    // really are on disk when the process ends on the next line.
    std::ofstream(out) << "%PDF-1.4 cut";
    std::_Exit(3);
  };
  // The crash is played out in a child process, leaving the parent to inspect the same folder
  // afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write(plan);
    // Reached only if the save returns; status 0 then tells the parent that the renderer did not
    // end the process. _Exit runs no destructors or exit handlers, so the fixture is torn down
    // only in the parent.
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the renderer ran and the process died in it";
  // The Markdown file is written beside the PDF, so the crash may come before or after it.
  for (const fs::path& file : all_files()) EXPECT_NE(file.extension(), ".pdf") << file;
}
#endif

// The formats of a save are written at the same time: one that fails stops none of the others, and
// what they wrote is recorded, so the next save of the conversation does not write it again.
TEST_F(Dispatch, AFailedFormatLeavesTheOthersWrittenAndRecorded) {
  settings["OUTPUT_FORMAT"] = {"md", "html", "txt", "pdf"};
  struct Case {
    const char* name;
    // Gets both the folder and the plan because one case breaks the file system and the other
    // swaps a renderer.
    std::function<void(TempDir&, OutputPlan&)> break_html;
    const char* reason;  // empty: any
  } cases[] = {
      // A file where the html folder should be: the folder cannot be made, as in a read-only save root.
      {"folder", [](TempDir& d, OutputPlan&) { d.write("Gemini_Quillet_Log/html", "not a folder"); }, ""},
      {"renderer",
       [](TempDir&, OutputPlan& plan) {
         plan.output.renderers.html = [](auto&&...) -> std::string { throw std::runtime_error("bad markup"); };
       },
       "bad markup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's files, and the file blocking the html folder, so that each case
    // expects the plain "Plan" names without a number.
    fs::remove_all(root);
    OutputPlan plan = context();
    std::vector<SavedConversationRecord> ledger;
    // Stands in for the store of saved conversations by collecting what a save hands over to be
    // recorded.
    plan.record_saved = [&](const SavedConversationRecord& record) { ledger.push_back(record); };
    c.break_html(dir, plan);
    const WriteResult result = write(plan);

    ASSERT_NE(result.failure(), nullptr) << "a failed format was reported as written";
    EXPECT_EQ(result.failure()->format, "html");
    EXPECT_EQ(result.failure()->folder, root / "html");
    EXPECT_FALSE(result.failure()->error.empty());
    // Tests the first character, so an empty reason skips the comparison; the folder case leaves
    // the wording of its error open.
    if (*c.reason) {
      EXPECT_EQ(result.failure()->error, c.reason);
    }
    std::vector<std::string> tried;
    // The failed format keeps its place among the outcomes, while written() leaves it out.
    for (const FormatOutcome& format : result.formats) tried.push_back(format.format);
    EXPECT_EQ(tried, (std::vector<std::string>{"md", "html", "txt", "pdf"})) << "outcomes in writing order";
    const Paths others{root / "md" / "Plan.md", root / "txt" / "Plan.txt", root / "pdf" / "Plan.pdf"};
    EXPECT_EQ(result.written(), others);
    for (const fs::path& file : others) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(root / "html" / "Plan.html"));
    // One record for the whole save, not one per file, and it lists just the paths that exist.
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].paths, others);
    EXPECT_TRUE(result.recorded);
  }
}

TEST_F(Dispatch, ImagePolicyAppliedOnceAndItsFailureIgnored) {
  settings["OUTPUT_FORMAT"] = {"md", "txt"};
  OutputPlan plan = context();
  int calls = 0;
  // Two formats are saved but one call is expected, so the policy works on the messages before
  // they are handed to the renderers. Its edit stays within the save: write() gave the document a
  // copy of the fixture's messages.
  plan.apply_image_embed_policy = [&](std::vector<Message>& msgs, const Json&) {
    ++calls;
    msgs[0].text = "embedded";
  };
  const Paths written = save(plan);
  EXPECT_EQ(calls, 1);
  // Index 1 is the txt file, since md comes first in writing order.
  EXPECT_NE(slurp(written[1]).find("user: embedded"), std::string::npos);

  // Without its images the conversation is still worth saving: the exception must neither stop a
  // format nor be reported as a failure.
  plan.apply_image_embed_policy = [](std::vector<Message>&, const Json&) { throw std::runtime_error("no network"); };
  EXPECT_EQ(save(plan).size(), 2u);
}

// A settings change in the middle of a save (the settings window, an import) must not give one
// save's files different settings: every renderer gets the plan's one snapshot.
TEST_F(Dispatch, EveryRendererGetsThePlansSettingsSnapshot) {
  settings["OUTPUT_FORMAT"] = {"md", "html", "txt", "pdf"};
  settings["SNAPSHOT_MARK"] = 7;
  OutputPlan plan = context();
  std::mutex seen_lock;  // the formats render at the same time
  std::vector<Json> seen;
  // One recorder serves the three text formats. The settings are a renderer's last argument, so
  // with seven arguments it picks index 6 from the tuple; push_back stores a copy that outlives
  // the call.
  auto record = [&](auto&&... args) {
    std::lock_guard lock(seen_lock);
    seen.push_back(std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...)));
    return std::string("x");
  };
  plan.output.renderers.markdown = record;
  plan.output.renderers.html = record;
  plan.output.renderers.text = record;
  // Needs a lambda of its own because a PDF renderer returns a bool and has to create the file
  // itself; returning true without one would count as a failure.
  plan.output.renderers.pdf = [&](const std::string&, const std::string&, const std::string&,
                                  const std::vector<Message>&, const fs::path& out, const std::optional<std::string>&,
                                  bool, const Json& snapshot) {
    {
      std::lock_guard lock(seen_lock);
      seen.push_back(snapshot);
    }
    std::ofstream(out, std::ios::binary) << "%PDF-1.4";
    return true;
  };
  EXPECT_EQ(save(plan).size(), 4u);
  ASSERT_EQ(seen.size(), 4u);
  for (const Json& snapshot : seen) EXPECT_EQ(snapshot, settings);
}

TEST_F(Dispatch, TenThousandCharacterTitleEndToEnd) {
  std::string page_title;
  // Three bytes each in UTF-8, so the title is 30,000 bytes long, far beyond the 255 bytes that
  // common file systems allow for one name.
  for (int i = 0; i < 10000; ++i) page_title += "会";
  const std::string title = sanitize_title(page_title, "Gemini_Conversation");
  const std::string base = build_basename(title, std::nullopt, Json::object());
  settings["OUTPUT_FORMAT"] = {"md", "html", "txt", "pdf"};
  // The second round finds the names taken, so the added number has to fit within the limit
  // together with the extension.
  for (int round = 0; round < 2; ++round) {
    const Paths written = save(context(), base);
    ASSERT_EQ(written.size(), 4u);
    for (const fs::path& p : written) EXPECT_LE(p.filename().string().size(), 255u) << p;
  }
}

TEST_F(Dispatch, ConcurrentSavesOfOneNameLoseNothing) {
  settings["OUTPUT_FORMAT"] = {"html", "txt", "pdf"};
  constexpr int kThreads = 8;
  constexpr int kSavesPerThread = 6;
  std::mutex mutex;
  Paths all_written;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread builds its own plan and only reads the fixture's settings and messages, so
      // those need no lock.
      OutputPlan plan = context();
      plan.title.fixed_basename = "Plan";
      for (int i = 0; i < kSavesPerThread; ++i) {
        Document document;
        // A different title per save, such as "id-2-5", travels through the renderer into the file
        // and lets the checks below trace each file back to its save.
        document.title = "id-" + std::to_string(t) + "-" + std::to_string(i);
        document.messages = messages;
        const WriteResult result = write_conversation(std::move(document), plan);
        if (result.failure()) ++failures;
        const Paths written = result.written();
        // Taken after the write has finished, so the saves themselves still compete for the same
        // names.
        std::lock_guard lock(mutex);
        all_written.insert(all_written.end(), written.begin(), written.end());
      }
    });
  // After the joins no thread touches the shared results, which is why they are read below without
  // the mutex.
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  const std::set<fs::path> unique(all_written.begin(), all_written.end());
  EXPECT_EQ(unique.size(), all_written.size()) << "two saves reported the same file";
  // Equality works both ways: no reported file is missing, and no unreported one is left behind.
  EXPECT_EQ(all_files(), unique);
  std::map<std::string, int> ids_per_format;
  for (const fs::path& file : unique) {
    const std::string content = slurp(file);
    const auto id = content.find("id-");
    ASSERT_NE(id, std::string::npos) << file;
    // The key joins extension and id, for example ".htmlid-2-5". In the text formats the id ends
    // at the colon after the title. In the PDF stub it is the last thing in the file, so the
    // search returns npos and substr simply runs to the end.
    ids_per_format[file.extension().string() + content.substr(id, content.find_first_of(":\n ", id) - id)]++;
  }
  // 3 formats times 8 threads times 6 saves gives 144 different keys. A file overwritten by
  // another save would make one vanish.
  EXPECT_EQ(ids_per_format.size(), static_cast<std::size_t>(3 * kThreads * kSavesPerThread));
  for (const auto& [id, count] : ids_per_format) EXPECT_EQ(count, 1) << id;
}

}  // namespace
}  // namespace quillet

#ifndef _WIN32
namespace quillet {
namespace {

// The developer tool drives the same naming steps and dispatch; it is built as its own target.
TEST(QuilletRenderTool, WritesTheChosenFormatsAndReportsFailures) {
  const fs::path tool = quillet::testing::binary_dir() / "tools" / "quillet_render";
  if (!fs::exists(tool)) GTEST_SKIP() << "quillet_render is not built";
  TempDir dir;
  const fs::path input = dir.write("conv.json", R"({"title": "Plan", "messages": [
      {"role": "user", "text": "Hello"}, {"role": "assistant", "text": "Hi"}]})");
  // The paths are quoted for the shell because a temporary folder may contain spaces. The formats
  // are again given out of writing order.
  const std::string command = "\"" + tool.string() + "\" \"" + input.string() + "\" --out \"" +
                              (dir.path() / "out").string() + "\" --formats txt,md --base Plan >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = slurp(dir.path() / "out" / "txt" / "Plan.txt");
  EXPECT_TRUE(starts_with(text, "Plan\r\n")) << text;
  EXPECT_NE(text.find("-----\r\nHello\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("----- 2. Gemini -----\r\nHi"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "md" / "Plan.md"));

  dir.write("blocked", "a file where the save root should be");
  const std::string failing = "\"" + tool.string() + "\" \"" + input.string() + "\" --out \"" +
                              (dir.path() / "blocked").string() + "\" --formats md >/dev/null 2>&1";
  // On POSIX, system() returns a wait status and not the plain exit code, hence the macros. Status
  // 1 stands for a save that failed, here because a file sits where the save root should be.
  const int status = std::system(failing.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  // Input nested deeper than any stack allows is refused as bad input, not a crash.
  const fs::path deep = dir.write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
  const std::string refused = "\"" + tool.string() + "\" \"" + deep.string() + "\" --out \"" +
                              (dir.path() / "out").string() + "\" --formats md >/dev/null 2>&1";
  const int deep_status = std::system(refused.c_str());
  // Status 2 keeps refused input apart from the failed save above, and a process killed by a
  // signal would not produce it either.
  EXPECT_TRUE(WIFEXITED(deep_status) && WEXITSTATUS(deep_status) == 2) << deep_status;
}

}  // namespace
}  // namespace quillet
#endif
