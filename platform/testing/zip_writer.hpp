#pragma once
// Test fixtures: a small stored-method ZIP writer that controls what hostile archives need
// (names, external attributes, declared sizes, duplicates and checksums). A declared size from
// 0xFFFFFFFF on goes into a ZIP64 extra field, as large archives carry it.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvin::testing {

struct ZipFixtureEntry {
  std::string name;
  std::string data;
  /// Repeats `fill_byte` this many times after `data` (large entries without holding them).
  std::uint64_t fill_count = 0;
  char fill_byte = 'x';
  /// The uncompressed size written to the headers; the real length when unset. From 0xFFFFFFFF
  /// on it is written as the ZIP64 marker with the size in a ZIP64 extra field.
  std::optional<std::uint64_t> declared_size;
  /// The checksum written to the headers; the real one when unset.
  std::optional<std::uint32_t> crc;
  /// Unix mode placed in the high half of the external attributes (made on Unix).
  std::uint32_t unix_mode = 0100644;
};

inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  auto bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

class ZipFixtureWriter {
 public:
  explicit ZipFixtureWriter(const std::filesystem::path& path) : m_file(std::fopen(path.c_str(), "wb")) {
    if (!m_file) throw std::runtime_error("cannot create " + path.string());
  }
  ~ZipFixtureWriter() {
    if (m_file) std::fclose(m_file);
  }

  void add(const ZipFixtureEntry& entry) {
    std::uint64_t real = entry.data.size() + entry.fill_count;
    std::uint32_t crc = crc32_update(0, entry.data.data(), entry.data.size());
    if (entry.fill_count) {
      std::string block(64 * 1024, entry.fill_byte);
      for (std::uint64_t left = entry.fill_count; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        crc = crc32_update(crc, block.data(), n);
        left -= n;
      }
    }
    if (entry.crc) crc = *entry.crc;
    std::uint64_t declared = entry.declared_size.value_or(real);
    Central central{entry.name, crc, real, declared, entry.unix_mode, m_offset};

    // A local ZIP64 field holds both sizes, and both 32-bit fields are then markers.
    const bool zip64 = declared >= zip64_marker;
    std::string extra;
    if (zip64) {
      u16(extra, 0x0001);
      u16(extra, 16);
      u64(extra, declared);
      u64(extra, real);
    }
    std::string head;
    u32(head, 0x04034b50);
    u16(head, zip64 ? 45 : 20);
    u16(head, 0x0800);
    u16(head, 0);
    u16(head, 0);
    u16(head, 0x21);
    u32(head, crc);
    u32(head, zip64 ? zip64_marker : static_cast<std::uint32_t>(real));
    u32(head, zip64 ? zip64_marker : static_cast<std::uint32_t>(declared));
    u16(head, static_cast<std::uint16_t>(entry.name.size()));
    u16(head, static_cast<std::uint16_t>(extra.size()));
    head += entry.name;
    head += extra;
    put(head);
    put(entry.data);
    if (entry.fill_count) {
      std::string block(64 * 1024, entry.fill_byte);
      for (std::uint64_t left = entry.fill_count; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        put(std::string_view(block.data(), n));
        left -= n;
      }
    }
    m_entries.push_back(std::move(central));
  }

  void finish() {
    std::uint64_t start = m_offset;
    for (const auto& e : m_entries) {
      // The central ZIP64 field holds only what its 32-bit field marks: the declared size.
      const bool zip64 = e.declared >= zip64_marker;
      std::string extra;
      if (zip64) {
        u16(extra, 0x0001);
        u16(extra, 8);
        u64(extra, e.declared);
      }
      std::string c;
      u32(c, 0x02014b50);
      u16(c, (3 << 8) | (zip64 ? 45 : 20));
      u16(c, zip64 ? 45 : 20);
      u16(c, 0x0800);
      u16(c, 0);
      u16(c, 0);
      u16(c, 0x21);
      u32(c, e.crc);
      u32(c, static_cast<std::uint32_t>(e.real));
      u32(c, zip64 ? zip64_marker : static_cast<std::uint32_t>(e.declared));
      u16(c, static_cast<std::uint16_t>(e.name.size()));
      u16(c, static_cast<std::uint16_t>(extra.size()));
      u16(c, 0);
      u16(c, 0);
      u16(c, 0);
      u32(c, e.mode << 16);
      u32(c, static_cast<std::uint32_t>(e.offset));
      c += e.name;
      c += extra;
      put(c);
    }
    std::string end;
    u32(end, 0x06054b50);
    u16(end, 0);
    u16(end, 0);
    u16(end, static_cast<std::uint16_t>(m_entries.size()));
    u16(end, static_cast<std::uint16_t>(m_entries.size()));
    u32(end, static_cast<std::uint32_t>(m_offset - start));
    u32(end, static_cast<std::uint32_t>(start));
    u16(end, 0);
    put(end);
    std::fclose(m_file);
    m_file = nullptr;
  }

  /// The size the archive will have after `finish` for entries added so far plus their
  /// central records (for archives of an exact size).
  std::uint64_t offset() const { return m_offset; }

 private:
  struct Central {
    std::string name;
    std::uint32_t crc;
    std::uint64_t real;
    std::uint64_t declared;
    std::uint32_t mode;
    std::uint64_t offset;
  };
  static constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;
  static void u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  }
  static void u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  static void u64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void put(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) throw std::runtime_error("write failed");
    m_offset += bytes.size();
  }

  std::FILE* m_file;
  std::uint64_t m_offset = 0;
  std::vector<Central> m_entries;
};

/// Local header + central record + name twice: the bytes one stored entry adds besides its data.
inline std::uint64_t zip_entry_overhead(std::size_t name_size) { return 30 + 46 + 2 * name_size; }
inline constexpr std::uint64_t zip_end_record_size = 22;

inline void write_zip_fixture(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries) {
  ZipFixtureWriter writer(path);
  for (const auto& entry : entries) writer.add(entry);
  writer.finish();
}

}  // namespace quorvin::testing
