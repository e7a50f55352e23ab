#pragma once
// Archive members beside the conversations: image type sniffing, images filled from the archive,
// files no conversation references (written with an index page) and the attachment folder.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/vendor_reader.h"

namespace quillet {

inline constexpr std::uint64_t IMPORT_IMAGE_MAX_BYTES = std::uint64_t{8} * 1024 * 1024;

/// @brief A picture member read for embedding: its data address, or why there is none.
struct ArchivePicture {
  std::optional<std::string> data_uri;
  bool too_big = false;  // over IMPORT_IMAGE_MAX_BYTES, declared or inflated; never read past the limit
};
/// @brief The member as a data address when it is a known picture of at most IMPORT_IMAGE_MAX_BYTES.
ArchivePicture read_archive_picture(ExportZip& zip, const ExportEntry& entry);

/// @brief "image/png", "image/jpeg", "image/gif", "image/bmp" or "image/webp" from the leading bytes.
std::optional<std::string> sniff_image_mime(std::string_view head);
/// @brief The file extension (with dot) the leading bytes suggest; ".dat" when nothing matches.
std::string sniff_extension(std::string_view head);

struct UnplacedFile {
  ExportEntry entry;
  std::string asset_id;
  std::optional<std::string> original_name;
  bool is_image = false;
  std::string out_name;
};

/// @brief Index entries whose key is not referenced, images first, then by lower-cased output name.
std::vector<UnplacedFile> find_unplaced_files(ExportZip& zip, const AssetIndex& index,
                                              const std::set<std::string>& referenced);
/// @brief The files this call wrote; a file already present (an earlier run's) is not counted again.
std::vector<std::filesystem::path> write_unplaced_files(ExportZip& zip, const std::vector<UnplacedFile>& files,
                                                        const std::filesystem::path& folder);
/// @brief Writes the orphans into the attachment folder of the save root plus its index page; nothing
/// (not even the folder) when there are none.
UnplacedResult write_unplaced_into(ExportZip& zip, const std::vector<UnplacedFile>& files,
                                   const std::filesystem::path& save_root);
/// @brief The index page of the attachment folder, in the interface language.
std::string build_folder_index_html(const std::filesystem::path& folder, const std::string& zip_name);

/// @brief Image blocks with an `img_ref` filled from the archive (at most 8 MiB per picture).
ImageAttachResult attach_images_from_zip(std::vector<Message>& messages, ExportZip& zip, const AssetIndex& index);

}  // namespace quillet
