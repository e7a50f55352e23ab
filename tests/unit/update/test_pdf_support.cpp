// The PDF support installer: present at once without running anything, and the failure path of an
// installation (the text with the command, the installer's output cut to 800 characters).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "core/update/local_version.h"
#include "core/update/pdf_support.h"
#include "support/test_support.h"

namespace quillet::update {
namespace {

// What one message box was asked to show, kept so that a test can compare it after the call has
// returned.
struct ShownBox {
  platform::MessageKind kind;
  std::string title;
  std::string message;
};

class PdfInstaller : public ::testing::Test {
 protected:
  // The expected messages are written in English, so the language is fixed and the texts are
  // registered before any test body runs.
  PdfInstaller() {
    register_shared_translations_if_empty();
    set_lang_override("en");
  }
  // The environment and the language outlast the fixture. The installed callbacks also hold a
  // pointer to it, so they must be replaced before it is gone.
  ~PdfInstaller() override {
    set_pdf_install_environment({});
    set_lang_override(std::nullopt);
  }

  // The component is missing until `installs` is true and the installer ran.
  void use_installer(InstallerRun run, bool installs = false) {
    PdfInstallEnvironment environment;
    // Reads the member on each call, so a change made by the installer or by the test itself shows
    // at the next lookup.
    environment.lookup = [this] { return installed; };
    environment.run_installer = [this, run, installs] {
      ++runs;
      // Success is judged by looking the component up again, not by the installer's own report: a
      // run that started but leaves this false counts as a failure.
      installed = installs;
      return run;
    };
    set_pdf_install_environment(environment);
  }

  platform::MessageBoxOperation owner_box() {
    return [this](platform::MessageKind kind, const std::string& title, const std::string& message) {
      boxes.push_back({kind, title, message});
      return std::optional<platform::MessageAnswer>(platform::MessageAnswer::ok);
    };
  }

  bool installed = false;
  int runs = 0;
  std::vector<ShownBox> boxes;
};

TEST_F(PdfInstaller, ThisBuildHasTheComponentAndRunsNothing) {
  EXPECT_TRUE(has_pdf_support());
  EXPECT_TRUE(install_pdf_support(owner_box()));
  EXPECT_TRUE(boxes.empty());

  use_installer({true, "", ""});
  // Set by hand, because use_installer leaves the flag alone until the installer runs.
  installed = true;
  EXPECT_TRUE(install_pdf_support(owner_box()));
  EXPECT_EQ(runs, 0) << "a present component starts no installer";
}

TEST_F(PdfInstaller, WithoutAnInstallerAMissingComponentStaysMissing) {
  // Only the lookup is filled in. Without an installer the answer is a quiet false, with no box to
  // the owner.
  PdfInstallEnvironment distributed;
  distributed.lookup = [] { return false; };
  set_pdf_install_environment(distributed);
  EXPECT_FALSE(has_pdf_support());
  EXPECT_FALSE(install_pdf_support(owner_box()));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PdfInstaller, ASuccessfulInstallationIsReportedToTheOwner) {
  use_installer({true, "done", ""}, true);
  EXPECT_TRUE(install_pdf_support(owner_box()));
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::MessageKind::info);
  EXPECT_EQ(boxes[0].title, "Quillet");
  EXPECT_EQ(boxes[0].message, "PDF support setup completed.");
}

TEST_F(PdfInstaller, AFailureShowsTheCommandAndTheCutOutput) {
  // Built from the same placeholders and command as the real message, so the check holds whichever
  // shell and command apply.
  const std::string fail_text = "Failed to set up PDF support. Run in " +
                                pdf_install_placeholders()["shell"].get<std::string>() + ":\n" + pdf_install_command();
  // The 800th character is an Ω, which takes two bytes in UTF-8. Cutting at 800 bytes would split
  // it, so the limit has to count characters.
  const std::string long_error = std::string(799, 'e') + "Ω" + std::string(1200, 'x');  // 2000 characters
  struct Case {
    const char* name;
    InstallerRun run;
    std::string expected;
  };
  // Error output is preferred, and blank error output gives way to standard output. When the
  // installer did not start, its output is dropped even if there is some.
  const Case cases[] = {
      {"error output cut at 800 characters",
       {true, "ignored", long_error},
       fail_text + "\n\n" + std::string(799, 'e') + "Ω…"},
      {"standard output when the error output is empty",
       {true, "E: Unable to locate package", "  \n"},
       fail_text + "\n\nE: Unable to locate package"},
      {"no output: the text alone", {true, "", ""}, fail_text},
      {"installer not started: the text alone", {false, "", "never shown"}, fail_text},
  };
  for (const Case& c : cases) {
    // The rows share one fixture, and each expects exactly one box.
    boxes.clear();
    use_installer(c.run);
    EXPECT_FALSE(install_pdf_support(owner_box())) << c.name;
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].kind, platform::MessageKind::warning) << c.name;
    EXPECT_EQ(boxes[0].message, c.expected) << c.name;
  }
  // Still uses the last row's failing installer. The count stays at the one box from that row.
  EXPECT_FALSE(install_pdf_support()) << "without an owner nothing is shown";
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(PdfInstaller, TheTextsNameTheCommandInBothLanguages) {
  for (const char* lang : {"en", "ja"}) {
    for (const char* key : {"settings.pdf.install.fail", "pdf.warn.message"}) {
      const std::string text = fill_placeholders(t(key, std::nullopt, lang), pdf_install_placeholders());
      EXPECT_NE(text.find(pdf_install_command()), std::string::npos) << lang << " " << key;
      // A brace left in the text would mean a placeholder that was not filled in.
      EXPECT_EQ(text.find('{'), std::string::npos) << lang << " " << key << ": " << text;
    }
  }
}

TEST(LocalVersion, TheTrimmedFileOrEmpty) {
  testing::TempDir folder;
  // A missing file and an empty one both give an empty text, so a caller cannot tell them apart.
  EXPECT_EQ(read_version_file(folder.path()), "") << "missing file";
  folder.write("VERSION.txt", "");
  EXPECT_EQ(read_version_file(folder.path()), "");
  folder.write("VERSION.txt", " 1.0.9\r\n");
  EXPECT_EQ(read_version_file(folder.path()), "1.0.9");
}

}  // namespace
}  // namespace quillet::update
