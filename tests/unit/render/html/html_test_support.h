#pragma once
// Helpers of the HTML renderer tests: messages, the environment a render reads, and an HTML5
// parser check.
#include <gumbo.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"
#include "core/render/renderer_contract.h"
#include "core/render/shopping_site.h"
#include "support/test_paths.h"
#include "support/test_support.h"

namespace quillet::html_test {

inline const RendererExtras kGemini{
    "Gemini",
    "linear-gradient(135deg,#8ab4f8,#5c8dff);box-shadow:0 0 16px rgba(118,167,255,.18)",
    "'Google Sans Flex','Google Sans','Helvetica Neue',Meiryo,'Yu Gothic','Segoe UI',sans-serif",
    {0.3, 0.55, 0.96}};

inline Message message(std::string role, std::string text, std::vector<CodeBlock> code = {},
                       std::vector<ImageBlock> images = {}) {
  Message m;
  m.role = std::move(role);
  m.text = std::move(text);
  m.code_blocks = std::move(code);
  m.image_blocks = std::move(images);
  return m;
}

inline ImageBlock picture(std::string alt, std::string data_uri) {
  ImageBlock block;
  block.alt = std::move(alt);
  block.data_uri = std::move(data_uri);
  return block;
}

// A data address of a tiny picture, distinct per `n`.
inline std::string tiny_png(int n) {
  return "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk" + std::to_string(n) +
         "AAAAAElFTkSuQmCC";
}

// A fresh data folder and the switches and layout a render reads, all set through the environment.
// The shopping service the fixtures' product cards and thumbnails belong to.
inline const ShoppingSite kTestShoppingSite{"ibp=oshop",
                                            "https://www.google.com/search?tbm=shop&q=", "gstatic.com/shopping"};

struct RenderEnv {
  explicit RenderEnv(const char* style = "modern", const char* font = nullptr)
      : site_((set_shopping_site(kTestShoppingSite), true)),
        style_("HTML_STYLE", style ? std::optional<std::string>(style) : std::nullopt),
        font_("HTML_FONT_FAMILY", font ? std::optional<std::string>(font) : std::nullopt),
        ts_("BODY_INCLUDE_TIMESTAMP", "1"),
        url_("BODY_INCLUDE_URL", "1"),
        tags_("BODY_INCLUDE_TAGS", "1") {}
  bool site_;
  testing::ScopedDataHome home_;
  testing::ScopedEnv style_, font_, ts_, url_, tags_;
};

struct Conversation {
  std::string title, url, ts, tags;
  std::vector<Message> messages;
};

inline Conversation load_feature_conversation() {
  const Json j = Json::parse(testing::slurp(quillet::testing::fixtures_dir() / "render" / "html_features.json"));
  return {j["title"], j["url"], j["ts"], j["tags"], messages_from_json(j["messages"])};
}

// Mirrors the first fields of gumbo's GumboError, whose header is not installed, to report where
// an error is.
struct GumboErrorHead {
  int type;
  GumboSourcePosition position;
};

/// @brief Parse errors of a whole page, each as "offset: text around it"; empty for a valid page.
inline std::vector<std::string> html5_errors(const std::string& page) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 20;
  GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
  std::vector<std::string> errors;
  for (unsigned i = 0; i < output->errors.length; ++i) {
    const auto* error = static_cast<const GumboErrorHead*>(output->errors.data[i]);
    const std::size_t at = error->position.offset;
    const std::size_t from = at > 60 ? at - 60 : 0;
    errors.push_back("type " + std::to_string(error->type) + " at " + std::to_string(at) + ": " +
                     page.substr(from, 120));
  }
  gumbo_destroy_output(&options, output);
  return errors;
}

/// @brief The number of times `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

}  // namespace quillet::html_test
