#pragma once
// The Markdown converter's document tree turned straight into page nodes, the same nodes its HTML
// output would read back as, without writing that HTML and parsing it again.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/render/html/html_tree.h"

struct cmark_node;

namespace quillet::html {

/// @brief Maps the converter's escaped output text back in place (stand-ins of the message's markup
/// characters to entities); applied to every text and attribute as the converter writes it.
using RestoreText = std::function<void(std::string&)>;

/// @brief The nodes of a parsed document, with text escaped as the converter escapes it; nothing
/// when the document holds a node kind this builder does not know (the caller then renders).
std::optional<Fragment> nodes_from_markdown_tree(cmark_node* document, const RestoreText& restore);

}  // namespace quillet::html
