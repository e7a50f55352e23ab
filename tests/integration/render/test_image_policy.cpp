#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <map>

#include "common/base64.h"
#include "common/text.h"
#include "core/render/image_policy.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using testing::LocalHttpServer;
using testing::ScopedEnv;

// Pixels of a gradient with noise: compresses enough to stay below the fetch limit, not so much
// that a picture ends up below the re-encoding threshold.
QImage noisy_picture(int width, int height, bool with_alpha, int noise = 48) {
  QImage image(width, height, with_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>((seed >> 24) % static_cast<unsigned>(noise));
      const int alpha = with_alpha ? (x * 255 / width) : 255;
      line[x] = qRgba((x * 255 / width + n) & 0xFF, (y * 255 / height + n) & 0xFF, (x + y + n) & 0xFF, alpha);
    }
  }
  return image;
}

std::string encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  EXPECT_TRUE(writer.write(image)) << format;
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

std::string data_uri(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + base64_encode(bytes);
}

std::string data_uri_bytes(const std::string& uri) { return *base64_decode(uri.substr(uri.find(',') + 1)); }

// Pictures and answers served by the test server, made once for the whole suite.
struct Pictures {
  std::string large_opaque = encoded(noisy_picture(3000, 2000, false), "jpeg", 90);
  std::string small = encoded(noisy_picture(160, 160, false, 256), "png");
  std::string transparent = encoded(noisy_picture(2000, 1000, true), "png");
  std::string tiny = encoded(noisy_picture(4, 4, false), "png");
};
const Pictures& pictures() {
  static const Pictures p;
  return p;
}

LocalHttpServer::Response answer_for(const std::string& target) {
  const Pictures& p = pictures();
  if (target == "/large.jpg") return {200, "image/jpeg", p.large_opaque};
  if (target == "/small.png") return {200, "image/png", p.small};
  if (target == "/transparent.png") return {200, "IMAGE/PNG; charset=binary", p.transparent};
  if (target == "/tiny.png" || target == "/with%20space.png") return {200, "image/png", p.tiny};
  if (target == "/untyped") return {200, "", p.tiny};
  if (target == "/octet") return {200, "application/octet-stream", p.tiny};
  if (target == "/huge.png") return {200, "image/png", std::string(13 * 1024 * 1024, 'x')};
  if (target == "/page.html") return {200, "text/html", "<html><body>Not here</body></html>"};
  if (target == "/empty.png") return {200, "image/png", ""};
  if (target == "/slow.png") return {200, "image/png", p.tiny, {}, std::chrono::milliseconds(3000)};
  if (target == "/to-file") return {302, "", "", {{"Location", "file:///etc/passwd"}}};
  return {404, "image/png", p.tiny};
}

ImageBlock web_block(const std::string& src) {
  ImageBlock block;
  block.alt = "picture";
  block.src = src;
  return block;
}

std::vector<Message> conversation(std::vector<ImageBlock> blocks) {
  Message m;
  m.role = "assistant";
  m.text = "pictures";
  m.image_blocks = std::move(blocks);
  return {m};
}

class ImagePolicyTest : public ::testing::Test {
 protected:
  testing::ScopedLocalFetch local_fetch;
  LocalHttpServer server{answer_for};
};

TEST_F(ImagePolicyTest, DownscaleShrinksLargePicturesAndKeepsSmallOnesByteForByte) {
  ASSERT_GT(pictures().large_opaque.size(), 204800u);
  ASSERT_LT(pictures().large_opaque.size(), 12u * 1024 * 1024);
  ASSERT_LE(pictures().small.size(), 204800u);
  ASSERT_GT(pictures().transparent.size(), 204800u);
  auto messages = conversation({web_block(server.url("/large.jpg")), web_block(server.url("/small.png")),
                                web_block(server.url("/transparent.png"))});
  const auto summary = apply_image_embed_policy(messages, "downscale");

  const auto& blocks = messages[0].image_blocks;
  ASSERT_TRUE(starts_with(blocks[0].data_uri, "data:image/jpeg;base64,"));
  const std::string shrunk = data_uri_bytes(blocks[0].data_uri);
  EXPECT_EQ(picture_size(shrunk), (std::pair{1024, 682}));
  EXPECT_LT(shrunk.size(), pictures().large_opaque.size());

  EXPECT_EQ(blocks[1].data_uri, data_uri("image/png", pictures().small));

  ASSERT_TRUE(starts_with(blocks[2].data_uri, "data:image/png;base64,"));
  EXPECT_EQ(picture_size(data_uri_bytes(blocks[2].data_uri)), (std::pair{1024, 512}));

  EXPECT_EQ(summary.total, 3);
  EXPECT_EQ(summary.embedded, 3);
  EXPECT_EQ(summary.fetched, 3);
  EXPECT_EQ(summary.fetch_failed + summary.fetch_skipped + summary.linked + summary.placeholder, 0);
}

TEST_F(ImagePolicyTest, FullEmbedsFetchedPicturesUnchanged) {
  auto messages = conversation({web_block(server.url("/large.jpg"))});
  apply_image_embed_policy(messages, "FULL");
  EXPECT_EQ(messages[0].image_blocks[0].data_uri, data_uri("image/jpeg", pictures().large_opaque));
}

TEST_F(ImagePolicyTest, MediaTypeFromTheAnswerElseRecognisedFromTheBytes) {
  auto messages = conversation(
      {web_block(server.url("/untyped")), web_block(server.url("/octet")), web_block(server.url("/with space.png"))});
  apply_image_embed_policy(messages, "full");
  for (const auto& block : messages[0].image_blocks) EXPECT_EQ(block.data_uri, data_uri("image/png", pictures().tiny));
}

TEST_F(ImagePolicyTest, FailedFetchesLeaveTheBlockLinked) {
  for (const char* path : {"/huge.png", "/page.html", "/empty.png", "/missing.png", "/to-file"}) {
    auto messages = conversation({web_block(server.url(path))});
    const auto summary = apply_image_embed_policy(messages, "downscale");
    const auto& block = messages[0].image_blocks[0];
    EXPECT_EQ(block.data_uri, "") << path;
    EXPECT_EQ(block.src, server.url(path)) << path;
    EXPECT_EQ(summary.fetch_failed, 1) << path;
    EXPECT_EQ(summary.linked, 1) << path;
  }
}

TEST_F(ImagePolicyTest, OnlyWebAddressesOfOrdinaryBlocksAreFetched) {
  ImageBlock inline_thumb = web_block(server.url("/tiny.png"));
  inline_thumb.inline_ = true;
  ImageBlock captured = web_block(server.url("/tiny.png"));
  captured.data_uri = "data:image/png;base64,AAAA";
  auto messages = conversation({web_block("file:///etc/passwd"), web_block("javascript:alert(1)"),
                                web_block("FILE:///etc/hosts"), web_block("ftp://127.0.0.1/x.png"),
                                web_block("http://127.0.0.1/a\r\nX-Injected: 1"), inline_thumb, captured});
  const auto summary = apply_image_embed_policy(messages, "downscale");
  EXPECT_TRUE(server.targets().empty());
  EXPECT_EQ(summary.fetched + summary.fetch_failed + summary.fetch_skipped, 0);
  EXPECT_EQ(messages[0].image_blocks[0].src, "file:///etc/passwd");
  EXPECT_EQ(messages[0].image_blocks[6].data_uri, "data:image/png;base64,AAAA");
  EXPECT_EQ(summary.embedded, 1);
  EXPECT_EQ(summary.linked, 6);
}

TEST_F(ImagePolicyTest, TheSixtyFirstPictureIsSkipped) {
  std::vector<ImageBlock> blocks;
  for (int i = 0; i < 61; ++i) blocks.push_back(web_block(server.url("/tiny.png")));
  auto messages = conversation(blocks);
  const auto summary = apply_image_embed_policy(messages, "downscale");
  EXPECT_EQ(summary.fetched, 60);
  EXPECT_EQ(summary.fetch_skipped, 1);
  EXPECT_EQ(server.targets().size(), 60u);
  EXPECT_EQ(messages[0].image_blocks[60].data_uri, "");
  EXPECT_EQ(summary.linked, 1);
}

TEST_F(ImagePolicyTest, SlowServersTimeOutAndSpendTheTimeBudget) {
  ImagePolicyOptions options;
  options.fetch.per_fetch_seconds = 0.3;
  options.fetch.max_total_seconds = 0.5;
  auto messages = conversation(
      {web_block(server.url("/slow.png")), web_block(server.url("/slow.png")), web_block(server.url("/tiny.png"))});
  const auto summary = apply_image_embed_policy(messages, "downscale", options);
  EXPECT_EQ(summary.fetch_failed, 2);
  EXPECT_EQ(summary.fetch_skipped, 1);
  EXPECT_EQ(summary.linked, 3);
}

TEST(ImagePolicyModes, LinkAndMarkDropWhatTheyDoNotShow) {
  ImageBlock web = web_block("https://img.example/a.png");
  ImageBlock data_only;
  data_only.data_uri = "data:image/png;base64,AAAA";
  ImageBlock both = web_block("https://img.example/b.png");
  both.data_uri = "data:image/png;base64,AAAA";

  auto linked = conversation({web, data_only, both});
  const auto link = apply_image_embed_policy(linked, "link");
  EXPECT_EQ(link.linked, 2);
  EXPECT_EQ(link.placeholder, 1);
  EXPECT_EQ(linked[0].image_blocks[2].data_uri, "");
  EXPECT_EQ(linked[0].image_blocks[2].src, "https://img.example/b.png");

  auto marked = conversation({web, data_only, both});
  const auto mark = apply_image_embed_policy(marked, "mark");
  EXPECT_EQ(mark.placeholder, 3);
  for (const auto& block : marked[0].image_blocks) EXPECT_TRUE(block.src.empty() && block.data_uri.empty());
}

TEST(ImagePolicyModes, ModeComesFromTheEnvironmentWhenNotGiven) {
  ScopedEnv env("IMAGE_EMBED_MODE", "mark");
  auto messages = conversation({web_block("https://img.example/a.png")});
  EXPECT_EQ(apply_image_embed_policy(messages).mode, "mark");
  EXPECT_EQ(messages[0].image_blocks[0].src, "");
  EXPECT_EQ(apply_image_embed_policy(messages, "bogus").mode, "downscale");
}

TEST(ImageShrink, KeepsTheAddressWhenItCannotDoBetter) {
  const std::string not_a_picture(300 * 1024, 'x');
  const std::string dense = encoded(noisy_picture(1600, 1600, false, 256), "jpeg", 10);
  ASSERT_GT(dense.size(), 204800u);
  // The picture is within the size limit and re-encoding at quality 80 makes it larger.
  for (const std::string& uri :
       {std::string("https://x/a.png"), std::string("data:image/png,raw"), std::string("data:image/png;base64,@@@@"),
        data_uri("image/png", not_a_picture), data_uri("image/jpeg", dense)}) {
    EXPECT_EQ(shrink_data_uri(uri), uri) << uri.substr(0, 40);
  }
}

TEST(ImageShrink, PaletteWithATransparentEntryStaysPng) {
  QImage palette(2400, 2400, QImage::Format_Indexed8);
  QVector<QRgb> colours;
  colours.push_back(qRgba(0, 0, 0, 0));
  for (int i = 1; i < 256; ++i) colours.push_back(qRgb(i, 255 - i, (i * 7) & 0xFF));
  palette.setColorTable(colours);
  std::uint32_t seed = 7;
  for (int y = 0; y < palette.height(); ++y) {
    uchar* line = palette.scanLine(y);
    for (int x = 0; x < palette.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      line[x] = static_cast<uchar>(seed >> 24);
    }
  }
  const std::string png = encoded(palette, "png");
  ASSERT_GT(png.size(), 204800u);
  const std::string result = shrink_data_uri(data_uri("image/png", png));
  ASSERT_TRUE(starts_with(result, "data:image/png;base64,"));
  EXPECT_EQ(picture_size(data_uri_bytes(result)), (std::pair{1024, 1024}));
}

}  // namespace
}  // namespace quillet
