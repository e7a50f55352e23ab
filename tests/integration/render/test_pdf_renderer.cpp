// Real PDFs written to temporary folders and read back with poppler's command-line tools.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/model/message.h"
#include "core/render/pdf/pdf_renderer.h"
#include "core/render/renderer_warmup.h"
#include "core/render/shopping_site.h"
#include "support/local_http_server.h"
#include "support/test_paths.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpServer;
using testing::TempDir;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string pdf_text(const fs::path& pdf, int page = 0) {
  const std::string pages = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return run("pdftotext -enc UTF-8" + pages + " " + quoted(pdf) + " - 2>/dev/null");
}

std::string pdf_info(const fs::path& pdf, const std::string& options = "") {
  return run("pdfinfo " + options + " " + quoted(pdf) + " 2>&1");
}

int page_count(const fs::path& pdf) {
  std::smatch match;
  const std::string info = pdf_info(pdf);
  return std::regex_search(info, match, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(match[1]) : 0;
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

Message message(std::string role, std::string text) {
  Message m;
  m.role = std::move(role);
  m.text = std::move(text);
  return m;
}

std::string png_bytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(40, 120, 200));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

// The checksum of PNG chunks.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

struct GreyPage {
  int width = 0;
  int height = 0;
  std::string pixels;  // one byte per pixel, row after row
  int at(int x, int y) const { return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]); }
};

// A page as a grey picture at 72 pixels per inch: one pixel per point.
GreyPage grey_page(const fs::path& pdf, int page) {
  const fs::path root = pdf.parent_path() / ("page" + std::to_string(page));
  run("pdftoppm -gray -r 72 -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
      quoted(pdf) + " " + quoted(root));
  const std::string data = testing::slurp(root.string() + ".pgm");
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  GreyPage out;
  in >> magic >> out.width >> out.height >> maxval;
  in.get();
  out.pixels = data.substr(static_cast<std::size_t>(in.tellg()));
  EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(out.width) * out.height);
  return out;
}

struct Conversation {
  std::string title;
  std::string url;
  std::string ts;
  std::vector<Message> messages;
};

Conversation feature_fixture() {
  const Json doc = Json::parse(testing::slurp(testing::fixtures_dir() / "render" / "pdf_features.json"));
  return {doc["title"], doc["url"], doc["ts"], messages_from_json(doc["messages"])};
}

PdfRenderOptions options_with(Json settings) {
  PdfRenderOptions options;
  options.extras.assistant_label = "Gemini";
  options.settings = std::move(settings);
  return options;
}

fs::path render_to(const TempDir& dir, const std::string& name, const Conversation& c,
                   const Json& settings = Json::object(), const PdfRenderOptions* given = nullptr) {
  const fs::path path = dir.path() / name;
  const PdfRenderOptions options = given ? *given : options_with(settings);
  EXPECT_TRUE(render_pdf(c.title, c.url, c.ts, c.messages, path, std::nullopt, false, options));
  return path;
}

class PdfFeatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_shopping_site({"ibp=oshop", "https://shop.example/search?q=", "gstatic.com/shopping"});
    dir_ = new TempDir();
    pdf_ = new fs::path(render_to(*dir_, "features.pdf", feature_fixture(),
                                  {{"BODY_INCLUDE_TIMESTAMP", true}, {"BODY_INCLUDE_URL", true}}));
  }
  static void TearDownTestSuite() {
    delete pdf_;
    delete dir_;
  }
  static TempDir* dir_;
  static fs::path* pdf_;
};
TempDir* PdfFeatures::dir_ = nullptr;
fs::path* PdfFeatures::pdf_ = nullptr;

TEST_F(PdfFeatures, EveryMessageReadsBackInOrder) {
  const std::string text = without_spaces(pdf_text(*pdf_));
  const std::vector<std::string> expected = {"PDF機能のテスト",
                                             "https://gemini.google.com/app/abc123",
                                             "これは日本語の質問です。",
                                             "```python",
                                             "print('hi')",
                                             "*starsstay*",
                                             "Gemini",
                                             "Overview",
                                             "Hereisbold,italic,inlinecodeandadocslink.",
                                             "吾輩は猫である。名前はまだ無い。",
                                             "firstitemwithcode",
                                             "numberedtwo",
                                             "Aquotedlinethatexplainssomething.",
                                             "defstep_0(value):",
                                             "#line88",
                                             "りんご",
                                             "fresh",
                                             "lambda",
                                             "[brokenpicture]",
                                             "ノイズキャンセリング",
                                             "¥29,800",
                                             "★4.6",
                                             "MechanicalKeyboardK2",
                                             "ExampleStore",
                                             "(1,204)",
                                             "月別の売上",
                                             "February",
                                             "170.5",
                                             "2025",
                                             "Closingwords.",
                                             "Alice",
                                             "HellofromAlice",
                                             "Markdown",
                                             "Systemnote",
                                             "Tooloutput42",
                                             "Firstpart",
                                             "Secondpartafterthese"};
  std::size_t at = 0;
  for (const std::string& piece : expected) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << " after "
                                        << text.substr(at > 80 ? at - 80 : 0, 200);
    at = found + piece.size();
  }
}

TEST_F(PdfFeatures, FooterOnEveryPageAndTitleInMetadata) {
  const int pages = page_count(*pdf_);
  ASSERT_GE(pages, 3);
  for (int page = 1; page <= pages; ++page) {
    // Spaces are gaps between glyphs: the text extraction may or may not see them.
    const std::string text = without_spaces(pdf_text(*pdf_, page));
    EXPECT_NE(text.find("SavedwithQuillet"), std::string::npos) << page;
    EXPECT_NE(text.find(std::to_string(page) + "/" + std::to_string(pages)), std::string::npos) << page;
  }
  std::smatch title;
  const std::string info = pdf_info(*pdf_);
  ASSERT_TRUE(std::regex_search(info, title, std::regex("Title: +(.*)\n")));
  EXPECT_EQ(title[1], "PDF 機能のテスト");
}

TEST_F(PdfFeatures, LinksAreAnnotationsWithTheirTargets) {
  const std::string urls = pdf_info(*pdf_, "-url");
  EXPECT_NE(urls.find("https://example.com/docs"), std::string::npos) << urls;
  EXPECT_NE(urls.find("https://example.com/segment00/segment01/"), std::string::npos) << urls;
  // Product cards link to a shopping search.
  EXPECT_NE(urls.find("https://shop.example/search?q=Mechanical"), std::string::npos) << urls;
}

TEST_F(PdfFeatures, FontsAreEmbedded) {
  const std::string fonts = run("pdffonts " + quoted(*pdf_));
  std::istringstream lines(fonts);
  std::string line;
  int rows = 0;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_NE(line.find(" yes "), std::string::npos) << "not embedded: " << line;
  }
  EXPECT_NE(fonts.find("CJK"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Mono"), std::string::npos) << fonts;  // code in a monospace face
}

TEST(PdfRender, EmojiAreDrawnFromTheLocalColourFont) {
  TempDir dir;
  // No picture and no network: the colour glyphs can only come from the installed emoji font.
  const fs::path pdf =
      render_to(dir, "emoji.pdf", {"Emoji", "", "", {message("assistant", "👍🏽 ❤️ 👨‍👩‍👧 ✅")}});
  const std::string images = run("pdfimages -list " + quoted(pdf));
  EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 2 + 4) << images;
}

TEST(PdfRender, EmojiKeepTheirTextBesideTheirPictures) {
  TempDir dir;
  // Sequences (skin tone, joiner family, variation selector) and emoji between words, in body
  // text and in a title; each must come back from the text layer where the picture stands.
  const fs::path pdf =
      render_to(dir, "emoji_text.pdf",
                {"Trip 🎉",
                 "",
                 "",
                 {message("user", "Packing 🧳 now"),
                  message("assistant", "Have fun 👍🏽 and ❤️ from 👨‍👩‍👧, done ✅ today")}});
  const std::string text = without_spaces(pdf_text(pdf));
  for (const char* expected :
       {"Trip🎉", "Packing🧳now", "Havefun👍🏽and❤️from👨‍👩‍👧,done✅today"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  const std::string images = run("pdfimages -list " + quoted(pdf));
  EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 2 + 5) << "the pictures stay: " << images;
}

TEST_F(PdfFeatures, CodeBoxContinuesWithoutRepeatingItsHeader) {
  const std::string text = pdf_text(*pdf_);
  std::size_t headers = 0;
  for (std::size_t at = text.find("Python"); at != std::string::npos; at = text.find("Python", at + 1)) ++headers;
  EXPECT_EQ(headers, 1u);
  int first = 0, last = 0;
  for (int page = 1; page <= page_count(*pdf_); ++page) {
    const std::string page_text = pdf_text(*pdf_, page);
    if (!first && page_text.find("step_0(value)") != std::string::npos) first = page;
    if (page_text.find("# line 88") != std::string::npos) last = page;
  }
  EXPECT_GT(first, 0);
  EXPECT_GT(last, first);
}

TEST_F(PdfFeatures, PicturesAreEmbeddedAndABrokenOneShowsItsLabel) {
  const std::string images = run("pdfimages -list " + quoted(*pdf_));
  // tall, wide, two gallery pictures, a product picture (reused) at least.
  EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 2 + 4) << images;
  EXPECT_NE(pdf_text(*pdf_).find("[broken picture]"), std::string::npos);
}

TEST(PdfRender, PageSizePerSetting) {
  TempDir dir;
  const Conversation c{"Sizes", "", "", {message("user", "hello")}};
  struct Case {
    Json settings;
    std::string size;
  };
  const std::vector<Case> cases = {
      {Json::object(), "595.276 x 841.89 pts (A4)"},
      {{{"PDF_PAGE_SIZE", "Letter"}}, "612 x 792 pts (letter)"},
      {{{"PDF_LANDSCAPE", true}}, "841.89 x 595.276 pts"},
  };
  int n = 0;
  for (const Case& k : cases) {
    const fs::path pdf = render_to(dir, "size" + std::to_string(n++) + ".pdf", c, k.settings);
    EXPECT_NE(pdf_info(pdf).find(k.size), std::string::npos) << k.settings.dump() << "\n" << pdf_info(pdf);
  }
}

TEST(PdfRender, ParticipantNameOnceAndUserFencesVisible) {
  TempDir dir;
  Message first = message("participant", "one");
  first.display_role = "Bob";
  Message second = message("participant", "two");
  second.display_role = "Bob";
  Message third = message("participant", "three");
  third.display_role = "Carol";
  Message user = message("user", "look [[QUILLET_CODE_BLOCK_0]] *here*");
  user.code_blocks.push_back({"x = 1", "python"});
  const fs::path pdf = render_to(dir, "names.pdf", {"Names", "", "", {first, second, third, user}});
  const std::string text = pdf_text(pdf);
  EXPECT_EQ(text.find("Bob"), text.rfind("Bob"));
  EXPECT_NE(text.find("Carol"), std::string::npos);
  EXPECT_NE(without_spaces(text).find("```pythonx=1```"), std::string::npos);
  EXPECT_NE(text.find("*here*"), std::string::npos);
}

TEST(PdfRender, QuoteAcrossPagesHasABarOnEachPage) {
  TempDir dir;
  std::string quote;
  for (int i = 0; i < 120; ++i) quote += "> quoted line " + std::to_string(i) + "\n";
  const fs::path pdf = render_to(dir, "quote.pdf", {"Quote", "", "", {message("assistant", quote)}});
  const int pages = page_count(pdf);
  ASSERT_GE(pages, 2);
  const int bar_x = static_cast<int>(std::lround(20 * 72 / 25.4 + 1.5 * 72 / 25.4));
  for (int page = 1; page <= pages; ++page) {
    const GreyPage grey = grey_page(pdf, page);
    int marked_rows = 0;
    for (int y = 0; y < grey.height; ++y) {
      bool dark = false;
      for (int x = bar_x - 1; x <= bar_x + 1; ++x) dark = dark || grey.at(x, y) < 235;
      marked_rows += dark;
    }
    EXPECT_GT(marked_rows, page < pages ? 500 : 20) << "page " << page;
  }
}

TEST(PdfRender, RemotePicturesStopAfterTheBudgetOfFetchedPictures) {
  const testing::ScopedLocalFetch local_fetch;
  const std::string picture = png_bytes(40, 30);
  LocalHttpServer server([&](const std::string& target) {
    if (target == "/missing.png") return LocalHttpServer::Response(404, "text/plain", "no");
    return LocalHttpServer::Response(200, "image/png", picture);
  });
  TempDir dir;
  std::string body;
  for (const char* name : {"missing", "one", "two", "three"})
    body +=
        std::string("![") + name + "](" + server.url(std::string("/") + name + ".png") + ")\n\nText " + name + "\n\n";
  PdfRenderOptions options = options_with(Json::object());
  options.fetch_limits = ImageFetchLimits{2, 90.0, 6.0, 12 * 1024 * 1024};
  const fs::path pdf = render_to(dir, "remote.pdf", {"Remote", "", "", {message("assistant", body)}}, {}, &options);
  // A failed fetch does not count: two pictures arrive, the third is not asked for.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/missing.png", "/one.png", "/two.png"}));
  const std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("[missing]"), std::string::npos);
  EXPECT_EQ(text.find("[one]"), std::string::npos);
  EXPECT_EQ(text.find("[two]"), std::string::npos);
  EXPECT_NE(text.find("[three]"), std::string::npos);
}

TEST(PdfRender, BadInputGivesASoundDocument) {
  TempDir dir;
  const fs::path not_a_font = dir.write("font.ttf", "this is not a font");
  // A real 2 x 2 picture whose header (with a valid checksum) claims 100000 x 100000 pixels.
  std::string huge_claim = png_bytes(2, 2);
  for (int at : {16, 20}) huge_claim.replace(at, 4, std::string("\x00\x01\x86\xA0", 4));
  const std::uint32_t crc = crc32(std::string_view(huge_claim).substr(12, 17));
  for (int i = 0; i < 4; ++i) huge_claim[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  std::string wide_table = "|";
  std::string separator = "|";
  std::string row = "|";
  for (int i = 0; i < 1000; ++i) {
    wide_table += " h" + std::to_string(i) + " |";
    separator += "---|";
    row += " c" + std::to_string(i) + " |";
  }
  std::string long_code = "```\n";
  for (int i = 0; i < 10000; ++i) long_code += "line " + std::to_string(i) + "\n";
  long_code += "```";

  struct Case {
    const char* name;
    std::string text;
    Json settings = Json::object();
    const char* expect = nullptr;
  };
  const std::vector<Case> cases = {
      {"1 MB line without spaces", std::string(1024 * 1024, 'x') + " tail-marker"},
      {"10,000-line code block", long_code, Json::object(), "line 9999"},
      {"table of 1,000 columns", wide_table + "\n" + separator + "\n" + row},
      {"picture claiming 100000 x 100000 pixels", "![huge](data:image/png;base64," + base64_encode(huge_claim) + ")",
       Json::object(), "[huge]"},
      {"invalid UTF-8", "bad \xff\xfe bytes \xe3\x81 end", Json::object(), "end"},
      {"font path that is not a font", "日本語 text", {{"PDF_TTF_PATH", not_a_font.string()}}, "日本語"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path pdf = render_to(dir, "bad" + std::to_string(n++) + ".pdf",
                                   {c.name, "", "", {message("assistant", c.text)}}, c.settings);
    EXPECT_GE(page_count(pdf), 1) << c.name;
    if (c.expect) {
      EXPECT_NE(pdf_text(pdf).find(c.expect), std::string::npos) << c.name;
    }
  }
}

TEST(PdfRender, WritesOnlyNewOrReservedFiles) {
  TempDir dir;
  const Conversation c{"Files", "", "", {message("user", "hello")}};
  const PdfRenderOptions options = options_with(Json::object());
  const fs::path existing = dir.write("existing.pdf", "keep me");
  EXPECT_THROW(render_pdf(c.title, c.url, c.ts, c.messages, existing, std::nullopt, false, options),
               std::runtime_error);
  EXPECT_EQ(testing::slurp(existing), "keep me");

  const fs::path reserved = dir.write("reserved.pdf", "");
  EXPECT_TRUE(render_pdf(c.title, c.url, c.ts, c.messages, reserved, std::nullopt, false, options));
  EXPECT_EQ(testing::slurp(reserved).substr(0, 5), "%PDF-");

  const fs::path missing = dir.path() / "no" / "such" / "folder.pdf";
  EXPECT_THROW(render_pdf(c.title, c.url, c.ts, c.messages, missing, std::nullopt, false, options), std::runtime_error);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST(PdfRender, WarmUpAndSavesRenderAtTheSameTime) {
  TempDir dir;
  const Conversation c = feature_fixture();
  const PdfRenderOptions options = options_with(Json::object());
  std::jthread warmup = start_renderer_warmup(options.extras, make_pdf_renderer(options.extras));
  std::vector<std::jthread> saves;
  for (int i = 0; i < 3; ++i)
    saves.emplace_back([&, i] {
      const fs::path path = dir.path() / ("parallel" + std::to_string(i) + ".pdf");
      render_pdf(c.title, c.url, c.ts, c.messages, path, std::nullopt, false, options);
    });
  saves.clear();
  warmup = {};
  for (int i = 0; i < 3; ++i) {
    const fs::path path = dir.path() / ("parallel" + std::to_string(i) + ".pdf");
    EXPECT_NE(without_spaces(pdf_text(path)).find("Closingwords."), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace quillet
