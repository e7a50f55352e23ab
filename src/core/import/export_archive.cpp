/*
 * Opens an export ZIP read-only, lists its members under readable names, tells the service from
 * those names and inflates single members under size limits. The constructor builds the entry list
 * once; lookups hand out pointers into it, and reads go back to the archive by index. Whole,
 * capped, streamed and head reads all end in one loop that counts bytes per member and in a total
 * shared by the whole opening. The free functions turn references into index keys and member names
 * into file names, and stream members to disk without replacing a file.
 */
#include "core/import/export_archive.h"

#include <unicode/ucnv.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "common/file_io.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/import/vendor_reader.h"
#include "core/save/output_dispatch.h"
#include "core/save/titles.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFilesFolderDefault = "添付ファイル";
// The smallest local header plus central record a member can have; members whose compressed data
// together with these exceed the archive's size must share bytes (overlapping members).
constexpr std::uint64_t kMinHeaderBytesPerMember = 30 + 46;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes strictly: one invalid sequence gives no result, which sends decode_member_name on to its
// next guess. The bytes 93 FA 96 7B, for example, become "日本".
std::optional<std::string> decode_cp932(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("windows-31j", &status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU's default callback substitutes bad bytes and reports success; the stop callback is what
  // turns them into a failure status.
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Room for the text and ICU's terminator; the returned length cuts off the spare units below.
  std::u16string wide(bytes.size() * 2 + 2, u'\0');
  const int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  // Closed before the status is looked at, so the failing path releases the converter too.
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  wide.resize(static_cast<std::size_t>(n));
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    // A surrogate pair is joined before encoding: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size())
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
    append_utf8(out, cp);
  }
  return out;
}

// Names Windows keeps for devices, in lower case because safe_attachment_name looks them up with a
// lower-cased stem.
const std::set<std::string>& reserved_device_names() {
  static const std::set<std::string> names = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3",   "com4",
                                              "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2",   "lpt3",
                                              "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};
  return names;
}

}  // namespace

std::string export_kind_value(ExportKind kind) {
  switch (kind) {
    case ExportKind::chatgpt:
      return "chatgpt";
    case ExportKind::claude:
      return "claude";
    case ExportKind::takeout:
      return registered_kind_value(kind).value_or("takeout");
    case ExportKind::unknown:
      break;
  }
  return "unknown";
}

// Compares with what export_kind_value returns instead of keeping a second table, so a value
// registered for takeout is recognised here too.
std::optional<ExportKind> export_kind_from_value(std::string_view value) {
  for (ExportKind k : {ExportKind::chatgpt, ExportKind::claude, ExportKind::takeout, ExportKind::unknown})
    if (export_kind_value(k) == value) return k;
  return std::nullopt;
}

ExportError::ExportError(std::string code, const std::string& detail)
    : std::runtime_error(code + ": " + detail), code_(std::move(code)) {}

std::string ExportEntry::basename() const {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string decode_member_name(std::string_view raw_name, std::string_view cp437_name) {
  if (is_ascii(raw_name)) return std::string(raw_name);
  // A strict reader leaves a name marked UTF-8 as stored; any other non-ASCII name comes back changed.
  if (raw_name == cp437_name) return make_valid_utf8(raw_name);
  // Has to come before code page 437, which has a character for every byte and so could never be
  // ruled out.
  if (auto japanese = decode_cp932(raw_name)) return *japanese;
  return make_valid_utf8(cp437_name);
}

// Owns the libzip archive. As a separate member it is already built when the constructor body
// throws, so the archive is still released; zip_discard writes nothing back.
struct ExportZip::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

ExportZip::ExportZip(const fs::path& path, ExportLimits limits)
    : path_(path), limits_(limits), handle_(std::make_unique<Handle>()) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw ExportError("zip_not_found", "no such archive");
  // `ec` keeps the outcome of this call until the end of the constructor: without a known size the
  // overlap check is skipped.
  const std::uint64_t file_size = fs::file_size(path, ec);
  int error = 0;
  handle_->archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!handle_->archive) {
    if (error == ZIP_ER_NOENT) throw ExportError("zip_not_found", "no such archive");
    if (error == ZIP_ER_INCONS) throw ExportError("archive_inconsistent", "inconsistent archive");
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ExportError("not_a_zip", text);
  }
  const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_members)
    throw ExportError("too_many_members", std::to_string(count) + " members");
  std::uint64_t compressed_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The name is requested as stored, since the decoding below and lookups by raw name need the
    // untouched bytes.
    if (zip_stat_index(handle_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !st.name)
      throw ExportError("archive_inconsistent", "member without a name");
    // Added before directories are skipped, because the check after the loop multiplies by a count
    // that includes them.
    compressed_total += (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    const std::string raw = st.name;
    if (raw.size() > limits_.max_name_bytes) throw ExportError("member_name_too_long", std::to_string(raw.size()));
    if (raw.empty() || raw.back() == '/') continue;  // directories are never listed
    const char* strict = zip_get_name(handle_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
    ExportEntry entry;
    // The position in the archive, not in entries_: skipped directories make the two differ, and
    // zip_fopen_index needs this one.
    entry.index = static_cast<std::uint64_t>(i);
    entry.raw_name = raw;
    entry.name = decode_member_name(raw, strict ? std::string_view(strict) : std::string_view(raw));
    entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    entries_.push_back(std::move(entry));
  }
  // Ten members pointing at the same 1,000,000 compressed bytes claim 10,000,000 + 10 * 76 =
  // 10,000,760 bytes, more than a file of about 1 MB can hold, and are refused.
  if (!ec && compressed_total + kMinHeaderBytesPerMember * static_cast<std::uint64_t>(count) > file_size)
    throw ExportError("archive_inconsistent", "members overlap");
}

// Defined here, where Handle is complete; unique_ptr cannot delete the type the header only
// declares.
ExportZip::~ExportZip() = default;

std::set<std::string> ExportZip::basenames() const {
  std::set<std::string> out;
  for (const ExportEntry& e : entries_) out.insert(e.basename());
  return out;
}

ExportKind ExportZip::kind() const { return detect_kind(entries_); }

// The first entry wins when several share a stored name. The pointer leads into entries_, which
// does not change after construction, so it is good for as long as this object lives.
const ExportEntry* ExportZip::entry_by_raw_name(std::string_view raw_name) const {
  for (const ExportEntry& e : entries_)
    if (e.raw_name == raw_name) return &e;
  return nullptr;
}

// `cap` and `max_bytes` differ in how they end a read: reaching `cap`, or a sink answering false,
// returns quietly and skips the final size comparison, while exceeding `max_bytes` throws. Callers
// that need the complete member pass UINT64_MAX as `cap`.
void ExportZip::read_member(const ExportEntry& entry, std::uint64_t cap,
                            const std::function<bool(std::string_view)>& sink, std::uint64_t max_bytes) {
  max_bytes = std::min(max_bytes, limits_.max_member_bytes);
  // Refuses on the declared size before anything is inflated; the check inside the loop covers
  // what really comes out.
  if (entry.size > max_bytes) throw ExportError("member_too_large", entry.name);
  zip_file_t* file = zip_fopen_index(handle_->archive, entry.index, 0);
  if (!file) throw ExportError("member_corrupt", entry.name);
  // Closes the member on every way out: early returns, the throws below and an exception from the
  // sink.
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};
  std::array<char, std::size_t{64} * 1024> buffer;
  std::uint64_t produced = 0;
  for (;;) {
    // Ask for one byte past the declared size, so a member that inflates to more is caught at once.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), entry.size + 1 - std::min(produced, entry.size));
    // For a declared size of 100 the first request is 101 bytes; once 100 have arrived the next
    // asks for 1 and expects 0 back as the end.
    const zip_int64_t n = zip_fread(file, buffer.data(), std::max<std::uint64_t>(want, 1));
    if (n < 0) {
      zip_error_t* ze = zip_file_get_error(file);
      const int code = ze ? zip_error_code_zip(ze) : 0;
      throw ExportError(code == ZIP_ER_INCONS ? "member_size_mismatch" : "member_corrupt", entry.name);
    }
    if (n == 0) break;
    produced += static_cast<std::uint64_t>(n);
    // Runs on across members and partial reads until restart_total_budget, so many small members
    // are limited together.
    produced_total_ += static_cast<std::uint64_t>(n);
    // The three checks stand before the sink call, so a chunk that breaks a limit is not handed
    // on.
    if (produced > entry.size) throw ExportError("member_size_mismatch", entry.name);
    if (produced > max_bytes) throw ExportError("member_too_large", entry.name);
    if (produced_total_ > limits_.max_total_bytes) throw ExportError("archive_too_large", entry.name);
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return;
    if (produced >= cap) return;
  }
  if (produced != entry.size) throw ExportError("member_size_mismatch", entry.name);
}

std::string ExportZip::read(const ExportEntry& entry) {
  std::string out;
  // The declared size comes from the archive and read_member tests it only later, so the
  // reservation is held to the member limit.
  out.reserve(static_cast<std::size_t>(std::min(entry.size, limits_.max_member_bytes)));
  read_member(entry, UINT64_MAX, [&out](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  return out;
}

std::string ExportZip::read_capped(const ExportEntry& entry, std::uint64_t max_bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min({entry.size, limits_.max_member_bytes, max_bytes})));
  read_member(
      entry, UINT64_MAX,
      [&out](std::string_view chunk) {
        out.append(chunk);
        return true;
      },
      max_bytes);
  return out;
}

void ExportZip::stream(const ExportEntry& entry, const std::function<bool(std::string_view)>& sink) {
  read_member(entry, UINT64_MAX, sink);
}

std::string ExportZip::read(std::string_view raw_name) {
  const ExportEntry* entry = entry_by_raw_name(raw_name);
  if (!entry) throw ExportError("member_not_found", std::string(raw_name));
  return read(*entry);
}

std::string ExportZip::read_text(const ExportEntry& entry) {
  std::string bytes = read(entry);
  if (is_valid_utf8(bytes)) return bytes;
  return make_valid_utf8(bytes);
}

std::string ExportZip::read_head(const ExportEntry& entry, std::size_t count) {
  std::string out;
  try {
    read_member(entry, count, [&](std::string_view chunk) {
      // The loop may deliver far more than was asked for: with a count of 16 and a chunk of 500
      // bytes, only the first 16 are taken.
      out.append(chunk.substr(0, count - std::min(count, out.size())));
      return out.size() < count;
    });
  } catch (const ExportError&) {
    // Bytes that arrived before the error are dropped as well, so a caller never sees the head of
    // a member that failed on the way.
    return {};
  }
  return out;
}

// A criterion left out matches everything. The pointers lead into entries_ and must not outlive
// this object.
std::vector<const ExportEntry*> ExportZip::find(std::optional<std::string_view> basename,
                                                std::optional<std::string_view> prefix,
                                                std::optional<std::string_view> suffix) const {
  std::vector<const ExportEntry*> out;
  for (const ExportEntry& e : entries_) {
    const std::string base = e.basename();
    if (basename && base != *basename) continue;
    if (prefix && !starts_with(base, *prefix)) continue;
    if (suffix && !ends_with(base, *suffix)) continue;
    out.push_back(&e);
  }
  return out;
}

// The order of the rules matters. A split file such as "conversations-000.json" decides at once,
// even beside a "Takeout/" folder. "users.json" with "conversations.json" means claude,
// "conversations.json" alone chatgpt. The Japanese page name is tried last, anywhere in the full
// name.
ExportKind detect_kind(const std::vector<ExportEntry>& entries) {
  bool users = false, conversations = false;
  for (const ExportEntry& e : entries) {
    const std::string base = e.basename();
    if (starts_with(base, "conversations-") && ends_with(base, ".json")) return ExportKind::chatgpt;
    users = users || base == "users.json";
    conversations = conversations || base == "conversations.json";
  }
  for (const ExportEntry& e : entries)
    if (starts_with(e.name, "Takeout/")) return ExportKind::takeout;
  if (users && conversations) return ExportKind::claude;
  if (conversations) return ExportKind::chatgpt;
  for (const ExportEntry& e : entries)
    if (ends_with(e.name, ".html") && e.name.find("アクティビティ") != std::string::npos) return ExportKind::takeout;
  return ExportKind::unknown;
}

// "files/file-abc.dat" loses its folder, then ".dat", and "file-abc" becomes "file_abc", so the
// spellings with a hyphen and with an underscore share one key.
std::string normalize_asset_id(std::string_view reference) {
  std::string id(reference);
  if (const std::size_t slash = id.rfind('/'); slash != std::string::npos) id = id.substr(slash + 1);
  if (ends_with(id, ".dat")) id.resize(id.size() - 4);
  if (starts_with(id, "file-")) id[4] = '_';
  return id;
}

// The entry pointer leads into `index` and lasts only as long as it does; the name is a copy.
// Names are looked up by the member's basename, not by the asset id.
std::pair<const ExportEntry*, std::optional<std::string>> resolve_asset(const AssetIndex& index,
                                                                        std::string_view reference) {
  auto it = index.by_id.find(normalize_asset_id(reference));
  if (it == index.by_id.end()) return {nullptr, std::nullopt};
  auto name = index.original_names.find(it->second.basename());
  if (name == index.original_names.end()) return {&it->second, std::nullopt};
  return {&it->second, name->second};
}

// A translation is cleaned like a file name. If nothing remains, or the lookup throws, the default
// is used, so the result is not empty.
std::string files_folder_name() {
  try {
    std::string label =
        strip_name_ends(replace_invalid_chars(trim_unicode(t("import.files_folder", kFilesFolderDefault))));
    return label.empty() ? kFilesFolderDefault : label;
  } catch (...) {
    return kFilesFolderDefault;
  }
}

std::string safe_attachment_name(std::string_view name, std::string_view fallback, std::size_t max_chars) {
  std::string cleaned = strip_name_ends(replace_invalid_chars(trim_unicode(make_valid_utf8(name))));
  // The cut can leave a dot or blank at the new end, so the ends are stripped a second time.
  cleaned = strip_name_ends(utf8_truncate(cleaned, max_chars));
  if (cleaned.empty()) cleaned = std::string(fallback);
  // The stem ends at the first dot, not the last, because Windows reserves a device name whatever
  // follows it: "con.tar.gz" becomes "_con.tar.gz".
  const std::size_t dot = cleaned.find('.');
  const std::string stem = ascii_lower(trim(cleaned.substr(0, dot)));
  if (reserved_device_names().count(stem)) cleaned = "_" + cleaned;
  return cleaned;
}

std::string attachment_file_name(std::string_view name) {
  std::string safe = safe_attachment_name(name, "file");
  // Only the comparison is in lower case: "Page.HTML" is caught and becomes "Page.HTML.txt".
  const std::string lower = ascii_lower(safe);
  for (const char* active : {".htm", ".html", ".xhtml", ".shtml", ".svg", ".mht", ".mhtml"})
    if (ends_with(lower, active)) return safe + ".txt";
  return safe;
}

namespace {

/// "name.ext" for n of 1, "name (n).ext" from 2 on; the name cut at a character boundary so that the
/// whole fits the file system's limit in bytes (a long Japanese name passes it well before 120 characters).
std::string numbered_name(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  // A dot at the very start or end begins no extension, so ".profile" is numbered as a whole,
  // while "photo.png" with n of 2 gives "photo (2).png".
  const bool has_ext = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  const unsigned long number = n < 2 ? 0 : static_cast<unsigned long>(n);
  if (has_ext) return numbered_file_name(name.substr(0, dot), number, name.substr(dot + 1));
  std::string plain = numbered_file_name(name, number, "");
  plain.pop_back();  // the dot of the empty extension
  return plain;
}

/// True when `file` is a regular file (not a link) holding exactly the member's bytes.
bool holds_member(ExportZip& zip, const ExportEntry& entry, const fs::path& file) {
  std::error_code ec;
  // Comparing sizes first spares inflating the member when the lengths already differ;
  // symlink_status does not follow a link, so a link fails the test.
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) != entry.size || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::string theirs;
  bool same = static_cast<bool>(in);
  try {
    zip.stream(entry, [&](std::string_view chunk) {
      // The file is read in steps of the archive's chunks, and the first difference stops the
      // stream.
      theirs.resize(chunk.size());
      in.read(theirs.data(), static_cast<std::streamsize>(chunk.size()));
      same = same && static_cast<std::size_t>(in.gcount()) == chunk.size() && theirs == chunk;
      return same;
    });
  } catch (const ExportError&) {
    return false;
  }
  return same;
}

// Bounds the search in write_member_file: when this many names are taken by other content, the
// write fails.
constexpr int kMaxNumberedNames = 1000;

}  // namespace

MemberWrite write_member_file(ExportZip& zip, const ExportEntry& entry, const fs::path& folder, std::string_view name,
                              fs::path* written_path) {
  const std::string safe = attachment_file_name(name);
  // The cleaned name holds no separator; checking the parent keeps that promise visible here.
  if ((folder / fs::u8path(safe)).parent_path() != folder || safe == "." || safe == "..") return MemberWrite::failed;
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const fs::path target = folder / fs::u8path(numbered_name(safe, n));
    // Set before each try, so it names the file holding the member only after `written` or
    // `existed`; after a failure it is just the last name tried.
    if (written_path) *written_path = target;
    // Looks at the link itself, so a dangling link counts as taken and the next number is tried.
    if (fs::exists(fs::symlink_status(target, ec))) {
      if (holds_member(zip, entry, target)) return MemberWrite::existed;
      continue;
    }
    bool too_large = false;
    const ExclusiveResult result = create_file_exclusive_streamed(target, [&](const ChunkWriter& write) {
      try {
        bool ok = true;
        // A failed write answers false to the stream too, which ends the inflating at once.
        zip.stream(entry, [&](std::string_view chunk) { return ok = write(chunk); });
        return ok;
      } catch (const ExportError& e) {
        // Caught inside the callback, so the file writer sees a plain failure. Only this code has
        // its own outcome; others, such as a used-up total, end as `failed`.
        too_large = e.code() == "member_too_large";
        return false;
      }
    });
    switch (result) {
      case ExclusiveResult::created:
        return MemberWrite::written;
      case ExclusiveResult::exists:
        continue;  // made by someone else in the meantime
      case ExclusiveResult::failed:
        return too_large ? MemberWrite::too_large : MemberWrite::failed;
    }
  }
  return MemberWrite::failed;
}

}  // namespace quillet
