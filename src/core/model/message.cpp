/*
 * Converts messages to JSON and back, with two ways in. The *_from_json readers take the stored
 * form that to_json wrote and copy it without trimming, while normalize_message takes outside
 * input, cleans it and rejects entries that are no message. The two differ on bad list entries as
 * well: messages_from_json turns one into an empty message, normalize_messages leaves it out.
 */
#include "core/model/message.h"

#include "common/json_fields.h"
#include "common/text.h"

namespace quillet {

namespace {
// A missing key and a value of another type both read as empty text; a number is not converted.
std::string str_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Counts nothing but a JSON true: 1 or "true" read as false, unlike the json_truth used when
// normalising.
bool bool_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

Json to_json(const CodeBlock& block) { return Json{{"body", block.body}, {"lang", block.lang}}; }

Json to_json(const ImageBlock& b) {
  return Json{{"alt", b.alt},         {"src", b.src},        {"data_uri", b.data_uri}, {"title", b.title},
              {"img_ref", b.img_ref}, {"inline", b.inline_}, {"gen", b.gen},           {"render_as", b.render_as}};
}

// `msg_id` and `code_blocks` are written even without content, as null and an empty array. The
// keys left out below are those whose absence message_from_json reads as the default, so a round
// trip loses nothing.
Json to_json(const Message& m) {
  Json j = Json::object();
  j["role"] = m.role;
  j["text"] = m.text;
  j["msg_id"] = m.msg_id ? Json(*m.msg_id) : Json(nullptr);
  Json code = Json::array();
  for (const auto& c : m.code_blocks) code.push_back(to_json(c));
  j["code_blocks"] = std::move(code);
  if (!m.image_blocks.empty()) {
    Json images = Json::array();
    for (const auto& b : m.image_blocks) images.push_back(to_json(b));
    j["image_blocks"] = std::move(images);
  }
  if (!m.display_role.empty()) j["display_role"] = m.display_role;
  if (m.attachment_only) j["attachment_only"] = true;
  return j;
}

Json to_json(const std::vector<Message>& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(to_json(m));
  return out;
}

CodeBlock code_block_from_json(const Json& j) {
  if (!j.is_object()) return {};
  return CodeBlock{str_of(j, "body"), str_of(j, "lang")};
}

ImageBlock image_block_from_json(const Json& j) {
  ImageBlock b;
  if (!j.is_object()) return b;
  b.alt = str_of(j, "alt");
  b.src = str_of(j, "src");
  b.data_uri = str_of(j, "data_uri");
  b.title = str_of(j, "title");
  b.img_ref = str_of(j, "img_ref");
  b.inline_ = bool_of(j, "inline");
  b.gen = bool_of(j, "gen");
  b.render_as = str_of(j, "render_as");
  return b;
}

Message message_from_json(const Json& j) {
  Message m;
  if (!j.is_object()) return m;
  m.role = str_of(j, "role");
  m.text = str_of(j, "text");
  // Null or a missing key leaves the id absent, which matters to turn counting: messages without
  // an id are grouped by role.
  if (auto it = j.find("msg_id"); it != j.end() && it->is_string()) m.msg_id = it->get<std::string>();
  if (auto it = j.find("code_blocks"); it != j.end() && it->is_array())
    for (const auto& c : *it) m.code_blocks.push_back(code_block_from_json(c));
  if (auto it = j.find("image_blocks"); it != j.end() && it->is_array())
    for (const auto& b : *it) m.image_blocks.push_back(image_block_from_json(b));
  m.display_role = str_of(j, "display_role");
  m.attachment_only = bool_of(j, "attachment_only");
  return m;
}

// Keeps the length and positions of the array: three entries give three messages, even if one is
// not an object.
std::vector<Message> messages_from_json(const Json& j) {
  std::vector<Message> out;
  if (!j.is_array()) return out;
  for (const auto& m : j) out.push_back(message_from_json(m));
  return out;
}

namespace {

// `alt` keeps its surrounding spaces, the other texts are trimmed.
ImageBlock normalize_image_block(const Json& entry) {
  ImageBlock block;
  block.alt = json_text(entry, "alt");
  block.src = json_trimmed(entry, "src");
  block.data_uri = json_trimmed(entry, "data_uri");
  block.title = json_trimmed(entry, "title");
  block.img_ref = json_trimmed(entry, "img_ref");
  block.inline_ = json_truth(json_member(entry, "inline"));
  block.gen = json_truth(json_member(entry, "gen"));
  block.render_as = json_trimmed(entry, "render_as");
  return block;
}

}  // namespace

// Trimming decides whether the text is blank, but the stored text stays as sent: role " User "
// with text "  hi " becomes "user" and "  hi ". An entry with blank text is dropped even if it
// carries pictures or code.
std::optional<Message> normalize_message(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Message m;
  m.role = ascii_lower(trim(json_text(entry, "role")));
  m.text = json_text(entry, "text");
  if (m.role.empty() || trim(m.text).empty()) return std::nullopt;
  // A blank id stays absent instead of becoming an empty string.
  if (std::string id = json_trimmed(entry, "msg_id"); !id.empty()) m.msg_id = std::move(id);
  // Entries that are not objects are skipped, so the result can hold fewer blocks than were sent.
  if (const Json& blocks = json_member(entry, "code_blocks"); blocks.is_array())
    for (const Json& block : blocks)
      if (block.is_object()) m.code_blocks.push_back(CodeBlock{json_text(block, "body"), json_trimmed(block, "lang")});
  if (const Json& blocks = json_member(entry, "image_blocks"); blocks.is_array())
    for (const Json& block : blocks)
      if (block.is_object()) m.image_blocks.push_back(normalize_image_block(block));
  // The label is tested trimmed but stored untrimmed.
  if (std::string label = json_text(entry, "display_role"); !trim(label).empty()) m.display_role = std::move(label);
  m.attachment_only = json_truth(json_member(entry, "attachment_only"));
  return m;
}

std::vector<Message> normalize_messages(const Json& list) {
  std::vector<Message> out;
  if (!list.is_array()) return out;
  // The list size is an upper bound, since invalid entries are skipped.
  out.reserve(list.size());
  for (const Json& entry : list)
    if (auto m = normalize_message(entry)) out.push_back(std::move(*m));
  return out;
}

}  // namespace quillet
