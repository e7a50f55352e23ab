/*
 * Gets pictures and leftover files out of an export archive in two ways. attach_images_from_zip
 * fills the image blocks of messages with base64 data URIs, reading entries through
 * read_archive_picture. find_unplaced_files lists the indexed assets whose keys are not in the
 * caller's referenced set, and write_unplaced_into saves such a list to a folder and adds an HTML
 * index page. File kinds are judged by leading bytes while reading the archive, but by name suffix
 * once files are on disk. The page is built by listing the folder, so the files have to be written
 * before it.
 */
#include "core/import/attachments.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/html_escape.h"
#include "common/path_text.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/import/upload_store.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndexName = "index.html";
constexpr std::size_t kOrphanNameChars = 120;

// Judges by name alone, ignoring case. The suffixes that extension_of_mime yields for sniffed
// images must stay in this list, or a saved image without an original name would land among the
// other files on the index page.
bool image_suffix(const std::string& name) {
  const std::string lower = ascii_lower(name);
  for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"})
    if (ends_with(lower, ext)) return true;
  return false;
}

// Uses the subtype as the suffix, so "image/webp" gives ".webp"; JPEG is the exception because its
// usual suffix is ".jpg".
std::string extension_of_mime(const std::string& mime) {
  if (mime == "image/jpeg") return ".jpg";
  return "." + mime.substr(mime.find('/') + 1);
}

// Accepts text with tab, line feed, vertical tab, form feed and carriage return (0x09 to 0x0D);
// any other control byte below 0x20 marks the data as binary. The loop variable is unsigned so
// that UTF-8 bytes above 0x7F do not turn negative and fail the first test.
bool looks_like_text(std::string_view head) {
  const std::string text = make_valid_utf8(head);
  for (unsigned char c : text)
    if (c < 0x09 || (c >= 0x0E && c <= 0x1F)) return false;
  return true;
}

std::string grouped(std::uintmax_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so that earlier insertions do not shift later positions: 1234567 becomes
  // 1234,567 at i = 4, then 1,234,567 at i = 1. The index is signed because it starts at zero or
  // below for numbers of up to three digits, which skips the loop.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

std::string size_text(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  if (ec) return "-";
  return fill_placeholders(t("import.orphans.bytes"), Json{{"n", grouped(n)}});
}

// Carried by the index page, so a later run knows the file it may replace from one it must keep.
constexpr std::string_view kIndexMarker = "<meta name=\"generator\" content=\"quillet-attachment-index\">";

bool is_index_page(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is never taken for an index page,
  // whatever it points to.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  std::ifstream in(file, std::ios::binary);
  std::string head(512, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 512 bytes sets the stream's fail state but still delivers its bytes;
  // gcount cuts off the zero padding, and leaves an empty string if the file could not be opened.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.find(kIndexMarker) != std::string::npos;
}

/// "index.html", or when a file of that name is not an index page, the first "index (n).html" that is
/// free or one; nothing when none of them is.
std::optional<fs::path> index_page_path(const fs::path& folder) {
  for (int n = 1; n <= 100; ++n) {
    const fs::path candidate = folder / (n == 1 ? std::string(kIndexName) : "index (" + std::to_string(n) + ").html");
    std::error_code ec;
    // Because links are not followed here either, a dangling link counts as an occupied name and
    // the search moves on to the next number.
    if (!fs::exists(fs::symlink_status(candidate, ec)) || is_index_page(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sniff_image_mime(std::string_view head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(head, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return "image/gif";
  if (starts_with(head, "BM")) return "image/bmp";
  // The size test has to come before substr, which throws when the start position is past the end.
  // Bytes 4 to 7 hold the RIFF length and are not compared, so callers must pass at least 12 bytes
  // for WebP to be recognised.
  if (starts_with(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// Reports failure through the result instead of throwing ExportError. Without a data_uri, too_big
// tells an entry over the size cap from one that could not be read or whose bytes match no known
// image format.
ArchivePicture read_archive_picture(ExportZip& zip, const ExportEntry& entry) {
  ArchivePicture picture;
  try {
    const std::string bytes = zip.read_capped(entry, IMPORT_IMAGE_MAX_BYTES);
    if (auto mime = sniff_image_mime(std::string_view(bytes).substr(0, 16)))
      picture.data_uri = "data:" + *mime + ";base64," + base64_encode(bytes);
  } catch (const ExportError& e) {
    picture.too_big = e.code() == "member_too_large";
  }
  return picture;
}

// Tests run from specific to general: image signatures, other magic numbers, HTML, then binary
// against text, and last a guess at the kind of text. For example, a text starting with "["
// becomes ".json" and plain prose ".txt".
std::string sniff_extension(std::string_view head) {
  if (auto mime = sniff_image_mime(head.substr(0, 16))) return extension_of_mime(*mime);
  // Signatures containing zero bytes need an explicit length, since a string_view built from a
  // plain literal stops at the first zero; the ".ico" one would be empty and match every input.
  static const std::pair<std::string_view, const char*> kMagic[] = {{"%PDF", ".pdf"},
                                                                    {std::string_view("PK\x03\x04", 4), ".zip"},
                                                                    {std::string_view("\0\0\1\0", 4), ".ico"},
                                                                    {"\x1f\x8b", ".gz"},
                                                                    {"OggS", ".ogg"},
                                                                    {"ID3", ".mp3"}};
  for (const auto& [magic, ext] : kMagic)
    if (starts_with(head, magic)) return ext;
  const std::string lower = ascii_lower(head.substr(0, 16));
  if (starts_with(lower, "<!doctype") || starts_with(lower, "<html")) return ".html";
  if (!looks_like_text(head.substr(0, 512))) return ".dat";
  const std::string lead = trim(std::string(head.substr(0, 512)));
  if (starts_with(lead, "{") || starts_with(lead, "[")) return ".json";
  if (starts_with(lead, "# ") || starts_with(lead, "## ")) return ".md";
  return ".txt";
}

std::vector<UnplacedFile> find_unplaced_files(ExportZip& zip, const AssetIndex& index,
                                              const std::set<std::string>& referenced) {
  std::vector<UnplacedFile> out;
  for (const auto& [key, entry] : index.by_id) {
    // The set must hold keys of by_id, as no other form of reference is compared here.
    if (referenced.count(key)) continue;
    UnplacedFile file{entry, key, std::nullopt, false, {}};
    if (auto it = index.original_names.find(entry.basename()); it != index.original_names.end())
      file.original_name = it->second;
    const std::string head = zip.read_head(entry, 512);
    file.is_image = sniff_image_mime(std::string_view(head).substr(0, 16)).has_value();
    // The original name wins when the index has one, even if its suffix disagrees with the
    // content; only a name made from the key gets a sniffed extension.
    const std::string name = file.original_name ? *file.original_name : key + sniff_extension(head);
    file.out_name = safe_attachment_name(name, key, kOrphanNameChars);
    out.push_back(std::move(file));
  }
  // Images come first, then names in order without regard to case. Names that differ only in case
  // keep the order of by_id.
  std::stable_sort(out.begin(), out.end(), [](const UnplacedFile& a, const UnplacedFile& b) {
    if (a.is_image != b.is_image) return a.is_image;
    return ascii_lower(a.out_name) < ascii_lower(b.out_name);
  });
  return out;
}

std::vector<fs::path> write_unplaced_files(ExportZip& zip, const std::vector<UnplacedFile>& files,
                                           const fs::path& folder) {
  std::vector<fs::path> written;
  for (const UnplacedFile& f : files) {
    fs::path path;
    // Members with any other outcome are left out of the returned list, so the counts made from it
    // cover only files written in this call.
    if (write_member_file(zip, f.entry, folder, f.out_name, &path) == MemberWrite::written) written.push_back(path);
  }
  return written;
}

UnplacedResult write_unplaced_into(ExportZip& zip, const std::vector<UnplacedFile>& files, const fs::path& save_root) {
  UnplacedResult result;
  if (files.empty()) return result;
  const fs::path folder = save_root / fs::u8path(files_folder_name());
  const std::vector<fs::path> written = write_unplaced_files(zip, files, folder);
  for (const fs::path& p : written) {
    ++result.files;
    if (image_suffix(path_to_utf8(p.filename()))) ++result.images;
  }
  // With nothing written, folder stays unset in the result and no index page is created or
  // replaced.
  if (written.empty()) return result;
  result.folder = folder;
  // The page describes the whole folder, including files from earlier runs, while the counts in
  // result cover this run only. If index_page_path finds no usable name, the files are kept and
  // the page is skipped.
  if (const std::optional<fs::path> index = index_page_path(folder))
    write_file_atomic(*index, build_folder_index_html(folder, archive_display_name(zip.path())));
  return result;
}

std::string build_folder_index_html(const fs::path& folder, const std::string& zip_name) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Index pages are filtered out so that the page does not list itself or its numbered siblings. A
  // folder that cannot be opened gives an empty range and thus a page without entries.
  for (const auto& item : fs::directory_iterator(folder, ec))
    if (item.is_regular_file(ec) && !is_index_page(item.path())) files.push_back(item.path());
  auto name_of = [](const fs::path& p) { return path_to_utf8(p.filename()); };
  std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
    const bool ia = image_suffix(name_of(a)), ib = image_suffix(name_of(b));
    if (ia != ib) return ia;
    return ascii_lower(name_of(a)) < ascii_lower(name_of(b));
  });
  const auto images =
      std::count_if(files.begin(), files.end(), [&](const fs::path& p) { return image_suffix(name_of(p)); });
  const std::string title = html::escape_attribute(t("import.orphans.title"));
  // The marker precedes the translated title so that it stays within the first 512 bytes, which is
  // as far as is_index_page reads.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"" + get_lang() + "\">\n<head>\n<meta charset=\"utf-8\">\n" +
      std::string(kIndexMarker) + "\n<title>" + title +
      "</title>\n<style>\n"
      "body{font-family:\"Segoe UI\",\"Yu Gothic UI\",sans-serif;margin:24px;color:#222;background:#fff}\n"
      "h1{font-size:20px}\n.note{font-size:13px;color:#555;line-height:1.7}\n"
      ".grid{display:flex;flex-wrap:wrap;gap:12px}\nfigure{width:180px;margin:0}\n"
      "figure img{width:180px;height:180px;object-fit:contain;background:#f2f2f2;border:1px solid #e0e0e0}\n"
      "figcaption{font-size:12px;word-break:break-all}\n"
      "td,th{border:1px solid #ddd;padding:6px 10px;font-size:13px}\ntable{border-collapse:collapse}\n"
      "</style>\n</head>\n<body>\n<h1>" +
      title + "</h1>\n<p class=\"note\">" +
      // The note's own line break stays markup; only the archive's name is outside text.
      fill_placeholders(t("import.orphans.note"), Json{{"zip", html::escape_attribute(zip_name)},
                                                       {"images", std::to_string(images)},
                                                       {"others", std::to_string(files.size() - images)}}) +
      "</p>\n";
  // Each section appears only if it has entries. Both loops walk the same sorted list and use the
  // same suffix test as the count, so with 5 files and 2 images the grid shows 2 and the table 3.
  if (images > 0) {
    html += "<h2>" + html::escape_attribute(t("import.orphans.h2.images")) + "</h2>\n<div class=\"grid\">\n";
    for (const fs::path& p : files) {
      if (!image_suffix(name_of(p))) continue;
      const std::string name = html::escape_attribute(name_of(p));
      html += fmt::format(
          "<figure><img loading=\"lazy\" src=\"{0}\" alt=\"{0}\">"
          "<figcaption>{0}<br><small>{1}</small></figcaption></figure>\n",
          name, html::escape_attribute(size_text(p)));
    }
    html += "</div>\n";
  }
  if (files.size() > static_cast<std::size_t>(images)) {
    html += "<h2>" + html::escape_attribute(t("import.orphans.h2.others")) + "</h2>\n<table>\n<tr><th>" +
            html::escape_attribute(t("import.orphans.th.file")) + "</th><th>" +
            html::escape_attribute(t("import.orphans.th.size")) + "</th></tr>\n";
    for (const fs::path& p : files) {
      if (image_suffix(name_of(p))) continue;
      const std::string name = html::escape_attribute(name_of(p));
      html += fmt::format("<tr><td><a href=\"{0}\">{0}</a></td><td>{1}</td></tr>\n", name,
                          html::escape_attribute(size_text(p)));
    }
    html += "</table>\n";
  }
  return html + "</body>\n</html>\n";
}

// Every block with a non-empty img_ref adds one to total and one to exactly one of filled, missing
// or too_big, so those three always sum to total.
ImageAttachResult attach_images_from_zip(std::vector<Message>& messages, ExportZip& zip, const AssetIndex& index) {
  ImageAttachResult result;
  // Keyed by reference and kept for this call only. Failed reads are stored too, so three blocks
  // sharing one reference cost a single archive read but still count three times.
  std::map<std::string, ArchivePicture> cache;
  for (Message& m : messages) {
    for (ImageBlock& block : m.image_blocks) {
      if (block.img_ref.empty()) continue;
      ++result.total;
      // A block that already has its data counts as filled without touching the archive, so a
      // second pass over the same messages does not redo the work.
      if (!block.data_uri.empty()) {
        ++result.filled;
        continue;
      }
      auto [entry, original] = resolve_asset(index, block.img_ref);
      if (!entry) {
        ++result.missing;
        continue;
      }
      auto cached = cache.find(block.img_ref);
      if (cached == cache.end()) cached = cache.emplace(block.img_ref, read_archive_picture(zip, *entry)).first;
      // Set before the data check, so a picture that is too big or unreadable still gets its
      // original name as title. An existing title is kept.
      if (block.title.empty() && original) block.title = *original;
      if (!cached->second.data_uri) {
        ++(cached->second.too_big ? result.too_big : result.missing);
        continue;
      }
      block.data_uri = *cached->second.data_uri;
      ++result.filled;
    }
  }
  return result;
}

}  // namespace quillet
