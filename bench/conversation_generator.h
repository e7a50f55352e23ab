/*
 * Builds message lists in memory that give a renderer or a save a mixed load. Each message carries
 * its text plus separate lists of code blocks and pictures, and numbered markers in the text refer
 * to those lists by position. Product cards and charts have no such list: their data travels
 * inside the marker itself, as Base64 of JSON. Only the message number in the text varies, so the
 * size of a conversation grows almost linearly with its count.
 */
#pragma once
// Synthetic conversations for benchmarks: alternating user and assistant messages whose texts
// hold paragraphs, lists, Markdown tables, code blocks and the message markers (pictures,
// captions, product cards, charts). Deterministic for a given size.
#include <string>
#include <vector>

#include "common/base64.h"
#include "core/model/message.h"

namespace quillet::bench {

// Base64 has no square brackets, so the JSON's own brackets cannot be mistaken for the closing
// pair of the marker. The second product leaves out most fields of the first, which covers sparse
// entries too. The string is encoded once and then reused.
inline std::string product_marker() {
  static const std::string marker =
      "[[QUILLET_PRODUCTS:" +
      base64_encode(R"([{"k":"hero","t":"Desk Lamp","p":"¥3,980","m":"Light Shop","r":4.6,"n":212},)"
                    R"({"t":"Pen","p":"¥120","c":"smooth"}])") +
      "]]";
  return marker;
}

// Each series holds four values, one for each of the four categories; keep them equal in number
// when editing. The second series has no label on purpose of variety in the input.
inline std::string chart_marker() {
  static const std::string marker =
      "[[QUILLET_CHART:" +
      base64_encode(R"({"title":"Sales","cats":["Q1","Q2","Q3","Q4"],)"
                    R"("series":[{"label":"2023","values":[1,2.5,3,4]},{"values":[2,2,1,0.5]}]})") +
      "]]";
  return marker;
}

// The marker's 0 is an index into code_blocks, which therefore needs exactly this one entry.
inline Message generated_user_message(std::size_t i) {
  Message m;
  m.role = "user";
  m.text = "Question " + std::to_string(i) +
           ": how do I sort a list of 日本語 words by reading?\n"
           "Here is what I tried:\n[[QUILLET_CODE_BLOCK_0]]\nThanks!";
  m.code_blocks = {{"words.sort()\nprint(words)", "python"}};
  return m;
}

// The text uses code markers 0 and 1 and image markers 0 and 1, so both lists below must keep two
// entries in that order.
inline Message generated_assistant_message(std::size_t i) {
  Message m;
  m.role = "assistant";
  m.text = "## Answer " + std::to_string(i) +
           "\n\nSorting by reading needs a key function. Steps:\n\n"
           "1. Convert each word to its reading.\n2. Sort by that reading.\n3. Keep ties stable.\n\n"
           "- short item\n- item with **bold** and `code`\n\n"
           "[[QUILLET_CODE_BLOCK_0]]\n\n"
           "| 単語 | Reading | Count |\n|---|:---:|---:|\n| 日本 | にほん | 3 |\n| 東京 | とうきょう | 12 |\n"
           "| apple | アップル | 7 |\n\n"
           "A picture: [[QUILLET_IMAGE_0]]\n[[QUILLET_IMGCAP:Source: example.com]]\n"
           "Inline [[QUILLET_IMAGE_1]] thumbnail.\n\n" +
           product_marker() + "\n\n" + chart_marker() +
           "\n\nSee [the shop](https://www.google.com/search?q=lamp&ibp=oshop;prds) for prices.\n"
           "[[QUILLET_CODE_BLOCK_1]]";
  m.code_blocks = {
      {"import pykakasi\nkks = pykakasi.kakasi()\nwords.sort(key=lambda w: kks.convert(w)[0]['hira'])", "python"},
      {"$ python sort.py\n['apple', '東京', '日本']", "bash"}};
  ImageBlock web;
  web.alt = "Diagram";
  web.src = "https://img.example/diagram.png";
  ImageBlock thumb;
  thumb.alt = "thumb";
  thumb.src = "https://img.example/t.png";
  // Matches the text, where marker 1 sits in the middle of a sentence.
  thumb.inline_ = true;
  m.image_blocks = {web, thumb};
  return m;
}

/// @brief `count` messages, user and assistant in turn.
inline std::vector<Message> generate_conversation(std::size_t count) {
  std::vector<Message> messages;
  messages.reserve(count);
  // Even positions are the user's, so 10 gives five of each, an odd count ends on a question, and
  // 0 gives an empty list.
  for (std::size_t i = 0; i < count; ++i)
    messages.push_back(i % 2 == 0 ? generated_user_message(i) : generated_assistant_message(i));
  return messages;
}

}  // namespace quillet::bench
