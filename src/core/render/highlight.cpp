/*
 * Colours code with KSyntaxHighlighting and returns it as HTML spans with short class names or as
 * runs with RGB values, and writes the stylesheet for those class names. Both code outputs go
 * through colour_lines, which finds a lexer by the given language name, falls back to a guess from
 * the text, and hands each line with its spans to a callback. One Highlighter is built on first
 * use and shared, and its mutex covers lexing, lookups and the format cache. An absent result
 * means the code was not coloured, not that it was empty.
 */
#include "core/render/highlight.h"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QColor>
#include <QString>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "common/html_escape.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "core/log/logger.h"

namespace quillet {

namespace {

namespace ksh = KSyntaxHighlighting;

// The repository must know this theme; otherwise shared_highlighter stays null and nothing is
// coloured.
constexpr const char* kThemeName = "Monokai";
// Regex-driven lexers can take far longer than linear time on huge lines; such code stays plain.
constexpr std::size_t kMaxColouredBytes = std::size_t{256} * 1024;
// Counted in the UTF-16 units of a QString, not in bytes. One longer line leaves the whole block
// plain.
constexpr int kMaxColouredLineLength = 10000;

// Token class per theme text style (short names, as the page's stylesheet uses them).
const char* style_class(ksh::Theme::TextStyle style) {
  switch (style) {
    case ksh::Theme::Normal:
      // highlight_stylesheet starts at Keyword, so this class gets no rule there.
      return "nt";
    case ksh::Theme::Keyword:
      return "kw";
    case ksh::Theme::Function:
      return "fu";
    case ksh::Theme::Variable:
      return "va";
    case ksh::Theme::ControlFlow:
      return "cf";
    case ksh::Theme::Operator:
      return "op";
    case ksh::Theme::BuiltIn:
      return "bu";
    case ksh::Theme::Extension:
      return "ex";
    case ksh::Theme::Preprocessor:
      return "pp";
    case ksh::Theme::Attribute:
      return "at";
    case ksh::Theme::Char:
      return "ch";
    case ksh::Theme::SpecialChar:
      return "sc";
    case ksh::Theme::String:
      return "st";
    case ksh::Theme::VerbatimString:
      return "vs";
    case ksh::Theme::SpecialString:
      return "ss";
    case ksh::Theme::Import:
      return "im";
    case ksh::Theme::DataType:
      return "dt";
    case ksh::Theme::DecVal:
      return "dv";
    case ksh::Theme::BaseN:
      return "bn";
    case ksh::Theme::Float:
      return "fl";
    case ksh::Theme::Constant:
      return "cn";
    case ksh::Theme::Comment:
      return "co";
    case ksh::Theme::Documentation:
      return "do";
    case ksh::Theme::Annotation:
      return "an";
    case ksh::Theme::CommentVar:
      return "cv";
    case ksh::Theme::RegionMarker:
      return "re";
    case ksh::Theme::Information:
      return "in";
    case ksh::Theme::Warning:
      return "wa";
    case ksh::Theme::Alert:
      return "al";
    case ksh::Theme::Error:
      return "er";
    case ksh::Theme::Others:
      return "ot";
  }
  return "ot";
}

// Names written in chat answers that differ from the lexer names.
const std::map<std::string, std::string>& language_aliases() {
  // Keys must be lower case, because lookup lowers the name before it searches. A value that names
  // no installed definition does no harm: lookup goes on with the name as it was written.
  static const std::map<std::string, std::string> aliases{
      {"py", "Python"},
      {"python3", "Python"},
      {"js", "JavaScript"},
      {"javascript", "JavaScript"},
      {"node", "JavaScript"},
      {"ts", "TypeScript"},
      {"jsx", "JavaScript React (JSX)"},
      {"tsx", "TypeScript React (TSX)"},
      {"sh", "Bash"},
      {"shell", "Bash"},
      {"console", "Bash"},
      {"zsh", "Zsh"},
      {"cpp", "C++"},
      {"c++", "C++"},
      {"cc", "C++"},
      {"hpp", "C++"},
      {"csharp", "C#"},
      {"cs", "C#"},
      {"golang", "Go"},
      {"rs", "Rust"},
      {"rb", "Ruby"},
      {"php", "PHP/PHP"},
      {"yml", "YAML"},
      {"md", "Markdown"},
      {"kt", "Kotlin"},
      {"ps1", "PowerShell"},
      {"ini", "INI Files"},
      {"docker", "Dockerfile"},
      {"patch", "Diff"},
      {"htm", "HTML"},
      {"svg", "XML"},
  };
  return aliases;
}

// Collects the styled ranges of one line: highlightLine calls applyFormat for the ranges it finds,
// and each one not in the default style is appended to `spans`. The user must set
// `style_by_format` before the first line, as it is dereferenced unchecked, and clear `spans`
// before each line.
class TokenSpans : public ksh::AbstractHighlighter {
 public:
  // Offset and length count UTF-16 units within the line, as QString does, so they fit
  // QString::mid directly.
  struct Span {
    int offset;
    int length;
    ksh::Theme::TextStyle style;
  };
  using ksh::AbstractHighlighter::highlightLine;
  std::vector<Span> spans;
  // Per format id: -1 not asked yet, 0 the theme's default style, else the text style + 1. Asking
  // the format costs more than the rest of this call, and the theme never changes.
  std::vector<int>* style_by_format = nullptr;

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    if (length <= 0) return;
    std::vector<int>& cache = *style_by_format;
    const std::size_t id = format.id();
    if (id >= cache.size()) cache.resize(id + 1, -1);
    // The added 1 keeps 0 free for the default style: a text style of value 1 is stored as 2 and
    // turned back by the subtraction below.
    if (cache[id] < 0) cache[id] = format.isDefaultTextStyle(theme()) ? 0 : static_cast<int>(format.textStyle()) + 1;
    // Default text gets no span; the callbacks write the gaps between spans as plain text.
    if (cache[id] == 0) return;
    spans.push_back({offset, length, static_cast<ksh::Theme::TextStyle>(cache[id] - 1)});
  }
};

// Members are destroyed in reverse order, so the definitions and the theme go before the
// repository that made them. After construction, `lock` must be held to use the repository or the
// cache.
struct Highlighter {
  std::mutex lock;
  ksh::Repository repository;
  ksh::Theme theme;
  std::map<std::string, ksh::Definition> by_lower_name;
  std::vector<int> style_by_format;  // see TokenSpans

  Highlighter() {
    theme = repository.theme(QString::fromLatin1(kThemeName));
    // emplace keeps the first definition when two names differ only in case.
    for (const ksh::Definition& definition : repository.definitions())
      by_lower_name.emplace(ascii_lower(definition.name().toStdString()), definition);
  }

  // Tries the alias table, then the definition names ignoring case, then the word as a file
  // extension: "py" is found as an alias, while "h" can be found through the file name "code.h".
  // An invalid definition means nothing fitted, and colour_lines then guesses from the text.
  ksh::Definition lookup(std::string_view language) {
    const std::string lower = ascii_lower(trim(language));
    if (lower.empty()) return {};
    auto alias = language_aliases().find(lower);
    if (alias != language_aliases().end()) {
      auto def = repository.definitionForName(QString::fromStdString(alias->second));
      if (def.isValid()) return def;
    }
    auto named = by_lower_name.find(lower);
    if (named != by_lower_name.end()) return named->second;
    // Path separators and wildcards are kept out of the made-up file name.
    if (lower.find_first_of("/\\*?[") == std::string::npos)
      return repository.definitionForFileName(QString::fromStdString("code." + lower));
    return {};
  }
};

// The lambda catches its own exceptions, so call_once counts a failed attempt as done: the result
// stays null for the rest of the process, with one log entry and no retry. The static pointer
// keeps ownership; callers must not delete what they get.
Highlighter* shared_highlighter() {
  static std::once_flag once;
  static std::unique_ptr<Highlighter> instance;
  std::call_once(once, [] {
    try {
      auto candidate = std::make_unique<Highlighter>();
      if (candidate->theme.isValid())
        instance = std::move(candidate);
      else
        log_warning("syntax highlighter theme missing", {{"theme", kThemeName}});
    } catch (...) {
      log_exception("syntax highlighter unavailable");
    }
  });
  return instance.get();
}

void append_escaped(std::string& out, const QString& text) { html::append_escaped(out, text.toStdString()); }

std::string css_colour(QRgb rgb) {
  // Holds '#', six hex digits and the terminating zero. The alpha part is dropped, so callers test
  // it first.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", qRed(rgb), qGreen(rgb), qBlue(rgb));
  return buffer;
}

// Spaces and tabs before the text of a line are skipped, so an indented "  def f" counts as
// starting with "def ".
bool line_starts(std::string_view text, std::string_view prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (starts_with(line, prefix)) return true;
    pos = end + 1;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The first test that hits decides, so their order is part of the result: a text with both an
// "#include" line and a "let " line is C++. Put a new test before any looser one that would also
// accept its text.
std::string guess_code_language(std::string_view code) {
  // Every test but the JSON one reads at most this much, however long the code is.
  std::string_view head = code.substr(0, 4096);
  const std::string start = trim(head);
  if (start.empty()) return "";
  if (starts_with(start, "#!")) {
    // These are substring tests on the first line only: "#!/bin/bash" hits through "sh". An
    // interpreter that none of them knows goes on to the tests below.
    const std::string first = start.substr(0, start.find('\n'));
    if (contains(first, "python")) return "Python";
    if (contains(first, "node")) return "JavaScript";
    if (contains(first, "ruby")) return "Ruby";
    if (contains(first, "sh")) return "Bash";
  }
  if (starts_with(start, "<?php")) return "PHP/PHP";
  if (starts_with(start, "<?xml")) return "XML";
  const std::string lower_start = ascii_lower(start.substr(0, 64));
  if (starts_with(lower_start, "<!doctype html") || starts_with(lower_start, "<html")) return "HTML";
  // The opening bracket alone proves little, so the whole text must parse; "[section]" fails that
  // and goes on. The size cap bounds the cost of the parse.
  if ((start.front() == '{' || start.front() == '[') && code.size() <= std::size_t{1024} * 1024 &&
      parse_outside_json(code))
    return "JSON";
  if (line_starts(head, "#include")) return "C++";
  if (line_starts(head, "package main") || line_starts(head, "func ")) return "Go";
  if (line_starts(head, "fn ") || contains(head, "let mut ")) return "Rust";
  if (line_starts(head, "using System")) return "C#";
  if (contains(head, "public static void") || line_starts(head, "public class ")) return "Java";
  // An import line counts as Python only when the head holds no ';' at all. Code such as `import a
  // from "b";` therefore passes on to the JavaScript test.
  if (line_starts(head, "def ") || line_starts(head, "from ") ||
      (line_starts(head, "import ") && !contains(head, ";")) || line_starts(head, "print("))
    return "Python";
  if (line_starts(head, "function ") || line_starts(head, "const ") || line_starts(head, "let ") ||
      contains(head, "console.log") || line_starts(head, "import ") || line_starts(head, "export "))
    return "JavaScript";
  // An upper-case copy lets the SQL keywords match however they were typed.
  const std::string upper = ascii_upper(head);
  if (line_starts(upper, "SELECT ") || line_starts(upper, "INSERT INTO") || line_starts(upper, "CREATE TABLE") ||
      line_starts(upper, "UPDATE ") || line_starts(upper, "DELETE FROM"))
    return "SQL";
  if (line_starts(head, "$ ") || line_starts(head, "sudo ") || line_starts(head, "apt ") ||
      line_starts(head, "apt-get ") || line_starts(head, "npm ") || line_starts(head, "pip ") ||
      line_starts(head, "cd ") || line_starts(head, "echo ") || line_starts(head, "export "))
    return "Bash";
  if (start.front() == '<' && contains(head, ">")) return "XML";
  return "";
}

namespace {

// Colours `code` line by line and hands each line with its token spans to `on_line`. False when no
// lexer fits, colouring fails, or the code is too large to colour in bounded time.
template <class OnLine>
bool colour_lines(std::string_view code, std::string_view language, OnLine&& on_line) {
  if (code.size() > kMaxColouredBytes) return false;
  Highlighter* highlighter = shared_highlighter();
  if (!highlighter) return false;
  // Line breaks at the end are dropped first: "a\n\n" gives one line, where splitting it as it
  // stands would give three.
  std::string_view body = code;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  try {
    // Held while the callbacks run, so `on_line` must not call anything that takes this lock
    // again; std::mutex is not recursive.
    std::lock_guard guard(highlighter->lock);
    ksh::Definition definition = highlighter->lookup(language);
    if (!definition.isValid()) {
      // Reached for an empty or unknown language name alike, so a wrong label on a block does not
      // stop it from being coloured.
      const std::string guessed = guess_code_language(body);
      if (guessed.empty()) return false;
      definition = highlighter->repository.definitionForName(QString::fromStdString(guessed));
      if (!definition.isValid()) return false;
    }
    TokenSpans spans;
    spans.style_by_format = &highlighter->style_by_format;
    spans.setTheme(highlighter->theme);
    spans.setDefinition(definition);
    // The size check at the top keeps the cast to int in range.
    const QStringList lines = QString::fromUtf8(body.data(), static_cast<int>(body.size())).split(QLatin1Char('\n'));
    // All lines are measured before the first callback, so this refusal leaves no partial output
    // behind.
    for (const QString& line : lines)
      if (line.size() > kMaxColouredLineLength) return false;

    // Carries what is still open at a line's end, such as a block comment, into the next line. The
    // lines must therefore be lexed in order, starting from an empty state.
    ksh::State state;
    for (int i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      spans.spans.clear();
      state = spans.highlightLine(QStringView(line), state);
      on_line(i, line, spans.spans, highlighter->theme);
    }
    return true;
  } catch (...) {
    // An exception from `on_line` ends here too, after earlier lines may have been delivered;
    // callers must drop what they collected when the result is false.
    log_swallowed_exception("code colouring failed", {{"language", std::string(language.substr(0, 60))}});
    return false;
  }
}

}  // namespace

std::optional<std::string> highlight_code_html(std::string_view code, std::string_view language) {
  std::string out;
  out.reserve(code.size() * 2);
  const bool coloured =
      colour_lines(code, language,
                   [&](int index, const QString& line, const std::vector<TokenSpans::Span>& spans, const ksh::Theme&) {
                     // The break goes between lines, so the result does not end with one.
                     if (index) out += '\n';
                     int done = 0;
                     for (const auto& span : spans) {
                       // `done` is the first unit not yet written. A span that starts before it or
                       // reaches past the line's end is skipped, and its text comes out plain
                       // instead of twice. In a line of 10 units with one span at offset 4 and
                       // length 3, units 0 to 3 are plain, 4 to 6 are wrapped, `done` becomes 7
                       // and the tail is plain.
                       if (span.offset < done || span.offset + span.length > line.size()) continue;
                       if (span.offset > done) append_escaped(out, line.mid(done, span.offset - done));
                       out += "<span class=\"";
                       out += style_class(span.style);
                       out += "\">";
                       append_escaped(out, line.mid(span.offset, span.length));
                       out += "</span>";
                       done = span.offset + span.length;
                     }
                     if (done < line.size()) append_escaped(out, line.mid(done));
                   });
  if (!coloured) return std::nullopt;
  return out;
}

std::optional<std::vector<std::vector<CodeRun>>> highlight_code_runs(std::string_view code, std::string_view language) {
  std::vector<std::vector<CodeRun>> lines;
  const auto add = [](std::vector<CodeRun>& runs, const QString& text, std::optional<std::uint32_t> rgb) {
    if (text.isEmpty()) return;
    runs.push_back({text.toStdString(), rgb});
  };
  const bool coloured =
      colour_lines(code, language,
                   [&](int, const QString& line, const std::vector<TokenSpans::Span>& spans, const ksh::Theme& theme) {
                     // Added even for an empty line, so an index in `lines` is the line's index in
                     // the code.
                     std::vector<CodeRun>& runs = lines.emplace_back();
                     int done = 0;
                     for (const auto& span : spans) {
                       if (span.offset < done || span.offset + span.length > line.size()) continue;
                       if (span.offset > done) add(runs, line.mid(done, span.offset - done), std::nullopt);
                       const QRgb colour = theme.textColor(span.style);
                       // A colour with alpha 0 is one the theme does not set, and the run is left
                       // without a colour. Otherwise the alpha byte is masked off: 0xFF102030 is
                       // stored as 0x102030.
                       add(runs, line.mid(span.offset, span.length),
                           qAlpha(colour) ? std::optional<std::uint32_t>(colour & 0xFFFFFFu) : std::nullopt);
                       done = span.offset + span.length;
                     }
                     if (done < line.size()) add(runs, line.mid(done), std::nullopt);
                   });
  if (!coloured) return std::nullopt;
  return lines;
}

std::string highlight_stylesheet(std::string_view scope) {
  Highlighter* highlighter = shared_highlighter();
  if (!highlighter) return "";
  // textColor and the other calls below read the shared theme, so the lock is held until the whole
  // sheet is built.
  std::lock_guard guard(highlighter->lock);
  const ksh::Theme& theme = highlighter->theme;
  std::string css;
  for (int i = ksh::Theme::Keyword; i <= ksh::Theme::Others; ++i) {
    const auto style = static_cast<ksh::Theme::TextStyle>(i);
    std::string rule;
    if (const QRgb colour = theme.textColor(style); qAlpha(colour) != 0) rule += "color:" + css_colour(colour) + ";";
    if (const QRgb back = theme.backgroundColor(style); qAlpha(back) != 0)
      rule += "background-color:" + css_colour(back) + ";";
    if (theme.isBold(style)) rule += "font-weight:bold;";
    if (theme.isItalic(style)) rule += "font-style:italic;";
    // Both decorations use the same CSS property and a second one would replace the first, so
    // underline wins when a style has both.
    if (theme.isUnderline(style))
      rule += "text-decoration:underline;";
    else if (theme.isStrikeThrough(style))
      rule += "text-decoration:line-through;";
    // A style the theme leaves unset gets no rule; its spans still carry the class and simply look
    // like the text around them.
    if (rule.empty()) continue;
    // With the scope ".code" and a bold keyword style, this adds ".code .kw{font-weight:bold;}"
    // after any colours.
    css += std::string(scope) + " ." + style_class(style) + "{" + rule + "}";
  }
  return css;
}

// Colouring one letter builds the shared highlighter and makes it load each named lexer now, not
// at the first real block. The HTML is thrown away, and a name without a lexer has no effect,
// since "x" matches no guess.
void preload_highlighter(const std::vector<std::string>& languages) {
  for (const std::string& language : languages) highlight_code_html("x", language);
}

}  // namespace quillet
