// Developer tool: renders a conversation JSON file into the chosen formats and save folder through the
// same naming steps and output dispatch as a save. Benchmarks and end-to-end tests drive it.
//
//   quillet_render CONVERSATION.json --out DIR [--formats md,html,txt,pdf] [--settings SETTINGS.json]
//                  [--title T] [--base NAME] [--project P] [--url U] [--ts TEXT] [--tags T]
//                  [--temporary] [--group] [--code]
//
// The conversation file is either a list of messages or an object with "messages" and optionally
// "title", "url", "timestamp", "project" and "is_temporary_chat". Without --settings the defaults apply.
// Exit status: 0 written, 1 an output could not be written, 2 bad arguments or input.
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/model/message.h"
#include "core/registry/tool_registry.h"
#include "core/render/image_policy.h"
#include "core/render/render_settings.h"
#include "core/save/conversation_writer.h"
#include "core/save/output_dispatch.h"
#include "core/save/titles.h"
#include "edition/gemini/app/renderers.h"
#include "edition/gemini/edition.h"

namespace {

using namespace quillet;

// Filled by parse_args and read by run. An empty optional means the option was not given, and run
// then falls back to the conversation file or the settings; an option given with an empty value
// still counts as given.
struct Options {
  std::string input;
  std::string out_dir;
  std::optional<std::string> formats, settings_file, title, base, project, url, ts, tags;
  bool temporary = false, group = false, code = false;
};

// Returns the exit status 2, so callers can write "return usage(problem)" for bad arguments and
// unreadable input alike.
int usage(const std::string& problem) {
  std::cerr << "quillet_render: " << problem << "\n"
            << "usage: quillet_render CONVERSATION.json --out DIR [--formats md,html,txt,pdf] [--settings FILE]\n"
               "       [--title T] [--base NAME] [--project P] [--url U] [--ts TEXT] [--tags T]\n"
               "       [--temporary] [--group] [--code]\n";
  return 2;
}

// The two tables map option names to fields of o, so a match writes straight into the result. On
// failure it returns nullopt and leaves the reason in problem.
std::optional<Options> parse_args(int argc, char** argv, std::string& problem) {
  Options o;
  const std::map<std::string, std::optional<std::string>*> valued = {
      {"--formats", &o.formats}, {"--settings", &o.settings_file},
      {"--title", &o.title},     {"--base", &o.base},
      {"--project", &o.project}, {"--url", &o.url},
      {"--ts", &o.ts},           {"--tags", &o.tags}};
  const std::map<std::string, bool*> switches = {
      {"--temporary", &o.temporary}, {"--group", &o.group}, {"--code", &o.code}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (auto it = switches.find(arg); it != switches.end()) {
      *it->second = true;
    } else if (arg == "--out" || valued.count(arg)) {
      // The next argument is taken as it stands, even if it starts with dashes: "--title --group"
      // sets the title to "--group". A repeated option keeps its last value.
      if (i + 1 >= argc) {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      if (arg == "--out")
        o.out_dir = argv[++i];
      else
        *valued.at(arg) = argv[++i];
    } else if (starts_with(arg, "--") || !o.input.empty()) {
      // Also reached by a second file name, since only one input is accepted.
      problem = "unknown argument " + arg;
      return std::nullopt;
    } else {
      o.input = arg;
    }
  }
  if (o.input.empty() || o.out_dir.empty()) {
    problem = "a conversation file and --out are required";
    return std::nullopt;
  }
  return o;
}

std::optional<Json> read_json(const std::string& path, std::string& problem) {
  const auto bytes = read_file(utf8_to_path(path));
  if (!bytes) {
    problem = "cannot read " + path;
    return std::nullopt;
  }
  JsonReadResult doc = read_json_bounded(*bytes);
  if (doc.error == JsonReadError::too_deep) {
    problem = path + " nests arrays or objects too deeply";
    return std::nullopt;
  }
  if (!doc.ok()) {
    problem = path + " is not valid JSON or is too large";
    return std::nullopt;
  }
  // A member of a local is not moved implicitly; without std::move the whole document would be
  // copied.
  return std::move(doc.value);
}

// Gives an empty string for a bare message list, a missing key or a value that is not a string.
// contains() has to come before doc[key], because indexing a const object requires the key to
// exist.
std::string text_of(const Json& doc, const char* key) {
  return doc.is_object() && doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : std::string();
}

int run(const Options& o) {
  std::string problem;
  const auto conversation = read_json(o.input, problem);
  if (!conversation) return usage(problem);
  Json settings = Json::object();
  if (o.settings_file) {
    auto doc = read_json(*o.settings_file, problem);
    // problem is still empty if the file was read but holds, say, an array, so that case gets its
    // own text.
    if (!doc || !doc->is_object()) return usage(problem.empty() ? *o.settings_file + " is not an object" : problem);
    settings = std::move(*doc);
  }
  // The format choice travels through the environment, so it must be set before
  // write_conversation() runs.
  if (o.formats) set_env("OUTPUT_FORMATS", *o.formats);

  // A bare array is itself the message list, and an object without "messages" gives an empty one.
  // Any other JSON value, such as a number, makes value() throw, which main turns into status 2.
  const Json& message_list = conversation->is_array() ? *conversation : conversation->value("messages", Json::array());
  // The switch can turn this on but not off. The is_object() test keeps value() away from a bare
  // list, where it would throw.
  const bool temporary = o.temporary || (conversation->is_object() && conversation->value("is_temporary_chat", false));
  const std::string raw_title = o.title.value_or(text_of(*conversation, "title"));
  // Always holds a value, an empty string when neither the option nor the file names a project.
  const std::optional<std::string> project = o.project ? o.project : std::optional(text_of(*conversation, "project"));
  const std::string url = o.url.value_or(text_of(*conversation, "url"));
  const std::string ts = o.ts.value_or(text_of(*conversation, "timestamp"));

  Document document;
  document.messages = messages_from_json(message_list);
  document.title = sanitize_title(raw_title, default_chat_title());
  document.project = project;
  document.source_url = url;
  document.display_time = ts;
  document.kind = {temporary, o.group, o.code};
  document.tags = o.tags ? o.tags : resolve_body_tags(std::nullopt, settings);

  OutputPlan plan;
  plan.save_root = utf8_to_path(o.out_dir);
  plan.settings = settings;
  plan.output.renderers = gemini::gemini_renderers();
  // Derived from the renderer itself, so the flag cannot disagree with what the dispatch is able
  // to call.
  plan.output.have_pdf = static_cast<bool>(plan.output.renderers.pdf);
  plan.output.show_pdf_dependency_warning = [] { std::cerr << "[WARN] PDF support is not available; PDF skipped\n"; };
  plan.output.edition_name = tool_config().value("edition_name", std::string("gemini"));
  // Takes the mode from the settings snapshot it is handed, not from the local settings, and
  // changes the messages in place.
  plan.apply_image_embed_policy = [](std::vector<Message>& list, const Json& snapshot) {
    apply_image_embed_policy(list, image_embed_mode(snapshot));
  };
  plan.title.file_tags = read_tag_settings(settings);
  plan.title.fixed_basename = o.base;
  // The document is moved away here, so everything needed from it has to be read earlier.
  const WriteResult result = write_conversation(std::move(document), plan);
  if (const FormatOutcome* failed = result.failure()) {
    std::cerr << "quillet_render: " << failed->format << " output could not be saved in "
              << path_to_utf8(failed->folder) << ": " << failed->error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Registration comes first because run relies on the edition's configuration and renderers.
  quillet::gemini::register_edition();
  std::string problem;
  const auto options = parse_args(argc, argv, problem);
  if (!options) return usage(problem);
  try {
    return run(*options);
  } catch (const std::exception& e) {
    // Catches, among others, wrongly typed fields: "is_temporary_chat" given as a string makes
    // value() throw.
    std::cerr << "quillet_render: " << e.what() << "\n";
    return 2;
  }
}
