#include "core/render/pdf/pdf_fonts.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/log/logger.h"

namespace quillet::pdf {

namespace {

// Japanese-capable body fonts in order of preference: the Windows and macOS system fonts first,
// then where Linux distributions keep Noto Sans CJK. Collections are read at their first face.
constexpr const char* kBodyFontFiles[] = {
    "C:/Windows/Fonts/YuGothM.ttc",
    "C:/Windows/Fonts/YuGothR.ttc",
    "C:/Windows/Fonts/meiryo.ttc",
    "C:/Windows/Fonts/BIZ-UDGothicR.ttc",
    "C:/Windows/Fonts/msgothic.ttc",
    "/System/Library/Fonts/ヒラギノ角ゴシック W3.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJKjp-Regular.otf",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
};

std::mutex registry_lock;
std::atomic<unsigned> added_files{0};
std::map<std::string, std::string> family_by_file;  // "" for a file that is not a font

std::string family_of_pattern(FcPattern* pattern) {
  FcChar8* family = nullptr;
  if (!pattern || FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch || !family) return "";
  return reinterpret_cast<const char*>(family);
}

// The family of the first face of `path` as the configuration's font list has it, "" when the
// configuration does not list the file. Reading the list costs nothing; scanning the file (as
// FcFreeTypeQuery does) reads every character the face covers, which for a CJK collection is most of
// a start-up.
std::string listed_family(const std::string& path) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str()));
  FcPatternAddInteger(pattern, FC_INDEX, 0);
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, fields);
  std::string family = found && found->nfont > 0 ? family_of_pattern(found->fonts[0]) : "";
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return family;
}

// The family of a font file, adding the file to the configuration when it is not there yet.
// Called with `registry_lock` held; each file is looked at once per process.
std::string register_file(const std::string& path) {
  if (auto it = family_by_file.find(path); it != family_by_file.end()) return it->second;
  std::string family;
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::u8path(path), ec)) {
    family = listed_family(path);
    if (family.empty()) {
      family = font_file_family(path);
      if (!family.empty() && !FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()))) {
        log_warning("PDF font file could not be added", {{"path", path.substr(0, 300)}});
        family.clear();
      }
    }
    if (!family.empty()) ++added_files;
  }
  family_by_file.emplace(path, family);
  return family;
}

// The family the configuration chooses for a generic name such as "monospace": a generic name
// inside a family list would lose to the named families around it.
std::string generic_family(const char* generic) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family = result == FcResultMatch ? family_of_pattern(match) : "";
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family.empty() ? generic : family;
}

}  // namespace

std::string font_file_family(const std::string& path) {
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
  std::string family = family_of_pattern(pattern);
  if (pattern) FcPatternDestroy(pattern);
  return family;
}

FontChoice choose_fonts(const std::string& user_font_path) {
  std::lock_guard guard(registry_lock);
  FcInit();
  std::string body;
  if (!user_font_path.empty()) {
    body = register_file(user_font_path);
    if (body.empty()) log_warning("PDF font file is not a usable font", {{"path", user_font_path.substr(0, 300)}});
  }
  for (const char* path : kBodyFontFiles) {
    if (!body.empty()) break;
    body = register_file(path);
  }
  FontChoice choice;
  choice.body = body.empty() ? "sans-serif" : body + ",sans-serif";
  static const std::string mono = generic_family("monospace");
  choice.mono = mono + "," + choice.body;
  choice.generation = added_files.load();
  return choice;
}

}  // namespace quillet::pdf
