// Writes the HTML page of a conversation file (JSON: title, url, ts, tags, messages), for looking
// at the renderer's output in a browser. Usage: html_fixture_page CONVERSATION.json OUT.html
// HTML_STYLE, HTML_FONT_FAMILY and the BODY_INCLUDE_* switches are read from the environment.
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.h"
#include "core/model/message.h"
#include "core/render/html/html_renderer.h"
#include "edition/gemini/edition.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: html_fixture_page CONVERSATION.json OUT.html\n";
    return 2;
  }
  quillet::gemini::register_edition();
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const quillet::Json conversation = quillet::Json::parse(buffer.str(), nullptr, false);
  if (!conversation.is_object()) {
    std::cerr << "not a conversation file: " << argv[1] << "\n";
    return 1;
  }
  const quillet::RendererExtras extras{
      "Gemini",
      "linear-gradient(135deg,#8ab4f8,#5c8dff);box-shadow:0 0 16px rgba(118,167,255,.18)",
      "'Google Sans Flex','Google Sans','Helvetica Neue',Meiryo,'Yu Gothic','Segoe UI',sans-serif",
      {0.3, 0.55, 0.96}};
  const std::string page =
      quillet::render_html(conversation.value("title", ""), conversation.value("url", ""), conversation.value("ts", ""),
                           quillet::messages_from_json(conversation.value("messages", quillet::Json::array())),
                           conversation.value("tags", ""), false, extras);
  std::ofstream out(argv[2], std::ios::binary);
  out << page;
  return out ? 0 : 1;
}
