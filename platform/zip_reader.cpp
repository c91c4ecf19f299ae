/*
 * Reads ZIP archives through libzip, which is opened at run time. zip_api() loads it once and
 * keeps the outcome; ZipArchive::open() looks at that outcome first, so code that already holds an
 * archive calls libzip() without a check. entry() opens one member of the archive and read()
 * streams its bytes. An entry reads out of the archive it came from, so the ZipArchive has to
 * outlive those reads. zip_enclosed_name() uses no libzip state and works on the text alone.
 */
#include "platform/zip_reader.hpp"

#include <zip.h>

#include <cctype>
#include <cstring>

#include "platform/shared_library.hpp"

namespace quorvin::platform {
namespace {

// libzip's entry points, opened on first use (platform/shared_library.hpp).
struct ZipApi {
  // decltype takes only the type from zip.h, so naming the function here adds no link-time
  // reference to libzip.
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
};

const Result<ZipApi>& zip_api() {
  // Initialized once, even with several threads calling. A failure is kept too, so a library that
  // did not load is not tried again in this process.
  static const Result<ZipApi> loaded = []() -> Result<ZipApi> {
    auto library = SharedLibrary::open("libzip.so.4");
    if (!library) return library.error();
    ZipApi api;
    library->bind(api.discard, "zip_discard");
    library->bind(api.error_fini, "zip_error_fini");
    library->bind(api.error_init_with_code, "zip_error_init_with_code");
    library->bind(api.error_strerror, "zip_error_strerror");
    library->bind(api.fclose, "zip_fclose");
    library->bind(api.file_get_external_attributes, "zip_file_get_external_attributes");
    library->bind(api.file_strerror, "zip_file_strerror");
    library->bind(api.fopen_index, "zip_fopen_index");
    library->bind(api.fread, "zip_fread");
    library->bind(api.get_num_entries, "zip_get_num_entries");
    library->bind(api.open, "zip_open");
    library->bind(api.stat_index, "zip_stat_index");
    library->bind(api.stat_init, "zip_stat_init");
    library->bind(api.strerror, "zip_strerror");
    if (auto bound = library->complete(); !bound) return bound.error();
    return api;
  }();
  return loaded;
}

// Only after zip_api() succeeded: every archive is opened behind that check.
const ZipApi& libzip() { return zip_api().value(); }

std::string archive_error_text(zip_t* archive) {
  return std::string("invalid ZIP archive: ") + libzip().strerror(archive);
}

}  // namespace

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    // Discarding closes the archive without writing anything back to the file.
    if (archive) libzip().discard(archive);
  }
};

struct ZipEntry::Handle {
  zip_file_t* file = nullptr;
  ~Handle() {
    if (file) libzip().fclose(file);
  }
};

ZipEntry::ZipEntry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size,
                   std::optional<std::uint32_t> mode)
    : m_handle(std::move(handle)), m_name(std::move(name)), m_size(size), m_unix_mode(mode) {}
// Defaulted here and not in the header, because unique_ptr can destroy a Handle only where its
// type is complete.
ZipEntry::ZipEntry(ZipEntry&&) noexcept = default;
ZipEntry::~ZipEntry() = default;

Result<std::size_t> ZipEntry::read(std::span<std::uint8_t> buffer) {
  // May deliver fewer bytes than asked for, so callers loop until 0. With an empty buffer, a
  // result of 0 says nothing about the end.
  zip_int64_t got = libzip().fread(m_handle->file, buffer.data(), buffer.size());
  if (got < 0) return make_error(std::string("error reading ZIP entry ") + m_name + ": " + libzip().file_strerror(m_handle->file));
  return static_cast<std::size_t>(got);
}

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  if (const auto& api = zip_api(); !api) return api.error();
  int code = 0;
  zip_t* archive = libzip().open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    // A failed open leaves no archive to ask for its error, so the text is built from the code. It
    // belongs to `error` and is copied into `text` before error_fini releases it.
    zip_error_t error;
    libzip().error_init_with_code(&error, code);
    std::string text = std::string("invalid ZIP archive: ") + libzip().error_strerror(&error);
    libzip().error_fini(&error);
    return make_error(text);
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = archive;
  return ZipArchive(std::move(handle));
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t count = libzip().get_num_entries(m_handle->archive, 0);
  // Without the test, -1 would turn into 2^64-1 entries.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntry> ZipArchive::entry(std::uint64_t index) {
  zip_t* archive = m_handle->archive;
  zip_stat_t stat;
  libzip().stat_init(&stat);
  if (libzip().stat_index(archive, index, 0, &stat) != 0) return make_error(archive_error_text(archive));
  // libzip marks the fields it filled in `valid`; name and size are used below only because both
  // bits are set.
  if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) return make_error("invalid ZIP archive: entry without name or size");

  auto handle = std::make_unique<ZipEntry::Handle>();
  handle->file = libzip().fopen_index(archive, index, 0);
  if (!handle->file) return make_error(std::string("error opening ZIP entry ") + stat.name + ": " + libzip().strerror(archive));

  std::optional<std::uint32_t> mode;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Unix keeps the file mode in the upper 16 bits: 0x41ED0000 gives 0x41ED, which is octal 040755.
  // Entries from other systems, or a failed query, get no mode and no error.
  if (libzip().file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
    mode = attributes >> 16;
  return ZipEntry(std::move(handle), stat.name, stat.size, mode);
}

std::optional<std::filesystem::path> zip_enclosed_name(std::string_view name) {
  // A C path ends at the first NUL, so "a\0b" would name the file "a".
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty() || name.front() == '/') return std::nullopt;
  // A drive ("C:") or other prefix of the first component.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
  std::filesystem::path relative;
  // Levels below the top after each component. "a/../b" goes 1, 0, 1 and is kept; "a/../../x" goes
  // 1, 0, -1 and is refused at the second "..".
  long depth = 0;
  std::size_t start = 0;
  // start may equal the size: after "assets/" it is 7, which gives one last empty component, and
  // then 8 ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    // Appending an empty component would add a trailing separator, so "assets/" would not come out
    // as "assets".
    if (!component.empty()) relative /= std::string(component);
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace quorvin::platform
