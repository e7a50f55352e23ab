// The least a page with coloured code asks of the syntax highlighter library, as a whole process:
// load the library, build its repository and the page's theme, and colour one line in each language
// the benchmark conversation uses. No converter that colours with this library can start and finish
// a page faster; bench/compare_html_converters.sh times it beside the converters.
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>
#include <cstdio>

namespace ksh = KSyntaxHighlighting;

namespace {

class CountingHighlighter : public ksh::AbstractHighlighter {
 public:
  using ksh::AbstractHighlighter::highlightLine;
  int formats = 0;

 protected:
  void applyFormat(int, int, const ksh::Format&) override { ++formats; }
};

}  // namespace

int main() {
  ksh::Repository repository;
  CountingHighlighter highlighter;
  highlighter.setTheme(repository.theme(QStringLiteral("Monokai")));
  for (const char* language : {"Python", "Bash"}) {
    highlighter.setDefinition(repository.definitionForName(QString::fromLatin1(language)));
    highlighter.highlightLine(QStringLiteral("words.sort(key=len)"), ksh::State());
  }
  std::printf("%d\n", highlighter.formats);
  return highlighter.formats > 0 ? 0 : 1;
}
