#pragma once
// The one message shape of the save pipeline, the renderers, the crash buffer and the import.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace quillet {

struct CodeBlock {
  std::string body;  // as sent
  std::string lang;  // trimmed
};

struct ImageBlock {
  std::string alt;        // as sent
  std::string src;        // trimmed; shown by reference
  std::string data_uri;   // trimmed; the picture's bytes as a data: URI
  std::string title;      // trimmed
  std::string img_ref;    // trimmed; key of a picture sent in a separate `image` event
  bool inline_ = false;   // JSON key "inline"
  bool gen = false;       // a generated picture
  std::string render_as;  // trimmed; renderers know "chart"
};

struct Message {
  std::string role;                      // lower-cased, trimmed, never empty
  std::string text;                      // as sent, never blank
  std::optional<std::string> msg_id;     // trimmed; null when missing or blank
  std::vector<CodeBlock> code_blocks;    // always written (may be empty)
  std::vector<ImageBlock> image_blocks;  // written only when not empty
  std::string display_role;              // written only when not blank
  bool attachment_only = false;          // written only when true
};

/// @brief The JSON form: the keys in the documented order, optional keys only when present.
Json to_json(const CodeBlock& block);
Json to_json(const ImageBlock& block);
Json to_json(const Message& message);
Json to_json(const std::vector<Message>& messages);

/// @brief Reads the stored form back without normalising (files the program wrote itself).
/// Missing keys take their empty values; wrong types are ignored.
CodeBlock code_block_from_json(const Json& j);
ImageBlock image_block_from_json(const Json& j);
Message message_from_json(const Json& j);
std::vector<Message> messages_from_json(const Json& j);

/// @brief A message as a page or a request sent it, normalised; absent for an entry that is not a
/// message (not a map, no role, blank text).
std::optional<Message> normalize_message(const Json& entry);
/// @brief Every valid entry of a list, in order; anything but a list gives none.
std::vector<Message> normalize_messages(const Json& list);

}  // namespace quillet
