#include "platform/zip_reader.hpp"

#include <zip.h>

#include <cctype>
#include <cstring>

namespace quorvin::platform {
namespace {

std::string archive_error_text(zip_t* archive) {
  return std::string("invalid ZIP archive: ") + zip_strerror(archive);
}

}  // namespace

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

struct ZipEntry::Handle {
  zip_file_t* file = nullptr;
  ~Handle() {
    if (file) zip_fclose(file);
  }
};

ZipEntry::ZipEntry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size,
                   std::optional<std::uint32_t> mode)
    : m_handle(std::move(handle)), m_name(std::move(name)), m_size(size), m_unix_mode(mode) {}
ZipEntry::ZipEntry(ZipEntry&&) noexcept = default;
ZipEntry::~ZipEntry() = default;

Result<std::size_t> ZipEntry::read(std::span<std::uint8_t> buffer) {
  zip_int64_t got = zip_fread(m_handle->file, buffer.data(), buffer.size());
  if (got < 0) return make_error(std::string("error reading ZIP entry ") + m_name + ": " + zip_file_strerror(m_handle->file));
  return static_cast<std::size_t>(got);
}

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = std::string("invalid ZIP archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error(text);
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = archive;
  return ZipArchive(std::move(handle));
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t count = zip_get_num_entries(m_handle->archive, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntry> ZipArchive::entry(std::uint64_t index) {
  zip_t* archive = m_handle->archive;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return make_error(archive_error_text(archive));
  if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) return make_error("invalid ZIP archive: entry without name or size");

  auto handle = std::make_unique<ZipEntry::Handle>();
  handle->file = zip_fopen_index(archive, index, 0);
  if (!handle->file) return make_error(std::string("error opening ZIP entry ") + stat.name + ": " + zip_strerror(archive));

  std::optional<std::uint32_t> mode;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
    mode = attributes >> 16;
  return ZipEntry(std::move(handle), stat.name, stat.size, mode);
}

std::optional<std::filesystem::path> zip_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty() || name.front() == '/') return std::nullopt;
  // A drive ("C:") or other prefix of the first component.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
  std::filesystem::path relative;
  long depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    if (!component.empty()) relative /= std::string(component);
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace quorvin::platform
