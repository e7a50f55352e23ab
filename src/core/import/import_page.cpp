/*
 * Builds the import page as one string, together with the policy header that must travel with it.
 * The page values, with the translated texts among them, become one JSON object that is written
 * into the template next to the style and the script. The template's placeholders are filled in a
 * single pass. The nonce given to the page and to the policy has to be the same one, or the
 * browser runs neither script nor style.
 */
#include "core/import/import_page.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "common/html_escape.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/import/import_page_file.h"

namespace quillet {

namespace {

constexpr std::string_view kTextPrefix = "import.page.";

/// A value as a JSON literal that cannot end the script element it sits in.
std::string script_literal(const Json& value) {
  return replace_all(value.dump(-1, ' ', false, Json::error_handler_t::replace), "<", "\\u003c");
}

/// The template with every `{{name}}` replaced by its value, in one pass, so a value that happens to hold
/// a placeholder is never replaced again; a placeholder without a value stays.
std::string fill_template(std::string_view text, const std::map<std::string_view, std::string>& values) {
  std::string out;
  out.reserve(text.size() + std::size_t{64} * 1024);
  std::size_t i = 0;
  while (i < text.size()) {
    // Traced with "a{{x}}b": open is 1, close is 4, the name is the one character at 3, and the
    // scan goes on at 6. An opening without a closing ends the loop, and the tail is then copied
    // as it stands.
    const std::size_t open = text.find("{{", i);
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    auto it = values.find(text.substr(open + 2, close - open - 2));
    out.append(text.substr(i, open - i));
    if (it != values.end())
      out += it->second;
    else
      out.append(text.substr(open, close + 2 - open));
    i = close + 2;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

Json import_page_texts(const std::string& lang) {
  // Keys are gathered over the tables of all languages, so a text missing in the wanted language
  // still gets an entry, with whatever `t` answers for it.
  std::set<std::string> keys;
  for (const auto& [table_lang, table] : registered_translations())
    for (const auto& [key, text] : table)
      if (starts_with(key, kTextPrefix)) keys.insert(key);
  Json texts = Json::object();
  for (const std::string& key : keys) texts[key.substr(kTextPrefix.size())] = t(key, std::nullopt, lang);
  return texts;
}

std::string build_import_page(const ImportPageValues& v) {
  const Json values{{"token", v.token},
                    {"vendor", v.vendor},
                    {"texts", import_page_texts(v.lang)},
                    {"parser_global", v.parser_global},
                    {"parser_entry", v.parser_entry},
                    {"conv_url_prefix", v.conv_url_prefix}};
  return fill_template(import_page_file("import_page.html"),
                       {{"lang", html::escape_attribute(v.lang)},
                        {"title", html::escape_attribute(t("import.page.title", std::nullopt, v.lang))},
                        {"nonce", html::escape_attribute(v.nonce)},
                        {"token_query", percent_encode(v.token)},
                        {"style", std::string(import_page_file("import_page.css"))},
                        {"values", script_literal(values)},
                        {"script", std::string(import_page_file("import_page.js"))}});
}

std::string import_page_policy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; img-src 'self' data: blob:; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace quillet
