// The ZIP reader on stored fixtures, the safe relative names, and SHA-256.

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/sha256.hpp"
#include "platform/testing/zip_writer.hpp"
#include "platform/zip_reader.hpp"

namespace quorvin::platform {
namespace {

namespace fs = std::filesystem;
using testing::ZipFixtureEntry;

// Gives a test a temporary folder of its own for fixture archives, and a reader that drains an
// entry in small steps.
class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process run in turn, and TearDown removes the folder before the next one needs the name.
    m_dir = fs::temp_directory_path() / ("zip-reader-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // The file name is fixed, so a second call in the same test targets the same path.
  fs::path archive(const std::vector<ZipFixtureEntry>& entries) {
    auto path = m_dir / "a.zip";
    testing::write_zip_fixture(path, entries);
    return path;
  }

  // Returns what was read before the end or the error; the error itself is reported only if the
  // caller passes `failure`.
  static std::string read_all(ZipEntry& entry, Result<void>* failure = nullptr) {
    std::string out;
    // Deliberately small, so that larger entries need many reads: 100,002 bytes are 14,286 full
    // buffers.
    std::uint8_t buffer[7];
    while (true) {
      auto got = entry.read(buffer);
      if (!got) {
        if (failure) *failure = got.error();
        return out;
      }
      if (*got == 0) return out;
      out.append(reinterpret_cast<char*>(buffer), *got);
    }
  }

  fs::path m_dir;
};

TEST(ZipEnclosedName, KeepsNamesThatStayInsideAndRefusesTheRest) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // The NUL case passes its length, 3, because a string made from the bare literal would stop
  // after "a". "x/a:b" is kept since the drive check looks only at the second character, while
  // "c:x" is refused even without a slash.
  const std::vector<Case> cases = {
      {"index.html", "index.html"},
      {"assets/app.js", "assets/app.js"},
      {"a/../b", "a/../b"},
      {"assets/", "assets"},
      {"x/a:b", "x/a:b"},
      {"a\\b", "a\\b"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"/x", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = zip_enclosed_name(c.name);
    if (c.expected) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->string(), *c.expected);
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

TEST_F(ZipReaderTest, ReadsEntriesWithTheirSizesModesAndKinds) {
  auto path = archive({
      {.name = "release.json", .data = "{}"},
      {.name = "assets/", .unix_mode = 040755},
      {.name = "link", .data = "target", .unix_mode = 0120777},
      {.name = "big.bin", .data = "ab", .fill_count = 100'000},
  });
  auto zip = ZipArchive::open(path);
  ASSERT_TRUE(zip) << zip.message();
  ASSERT_EQ(zip->entry_count(), 4u);

  auto first = zip->entry(0);
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(first->name(), "release.json");
  EXPECT_EQ(first->size(), 2u);
  EXPECT_FALSE(first->is_dir());
  EXPECT_EQ(read_all(*first), "{}");

  auto dir = zip->entry(1);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_dir());
  // 0xF000 selects the file type bits of the mode: octal 040755 is 0x41ED, which leaves 0x4000, a
  // directory.
  EXPECT_EQ(*dir->unix_mode() & 0xF000, 0x4000u);

  auto link = zip->entry(2);
  ASSERT_TRUE(link);
  // Octal 0120777 is 0xA1FF, which leaves 0xA000, a symbolic link.
  EXPECT_EQ(*link->unix_mode() & 0xF000, 0xA000u);

  auto big = zip->entry(3);
  ASSERT_TRUE(big);
  // The 2 bytes of `data` plus 100,000 bytes of fill.
  EXPECT_EQ(big->size(), 100'002u);
  EXPECT_EQ(read_all(*big).size(), 100'002u);
}

TEST_F(ZipReaderTest, ABadChecksumFailsTheReadAtTheEnd) {
  // The stored checksum does not match the data. Opening the archive and the entry still succeeds,
  // because the sum can be compared only after the data has been read through.
  auto path = archive({{.name = "index.html", .data = "<html>", .crc = 0x12345678}});
  auto zip = ZipArchive::open(path);
  ASSERT_TRUE(zip);
  auto entry = zip->entry(0);
  ASSERT_TRUE(entry) << entry.message();
  Result<void> failure;
  read_all(*entry, &failure);
  ASSERT_FALSE(failure.ok());
  EXPECT_NE(failure.message().find("CRC"), std::string::npos) << failure.message();
}

TEST_F(ZipReaderTest, NotAnArchiveIsTheReadersError) {
  auto path = m_dir / "not.zip";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("plain text", f);
  std::fclose(f);
  auto zip = ZipArchive::open(path);
  ASSERT_FALSE(zip);
  EXPECT_NE(zip.message().find("ZIP"), std::string::npos);
}

TEST(Sha256, DigestsInPiecesEqualTheWholeAndStartOver) {
  Sha256 hash;
  hash.update(std::string_view("ab"));
  hash.update(std::string_view("c"));
  EXPECT_EQ(hex_lower(hash.finalize()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // No update() came in between, so this is the digest of empty input: finalize() has to reset the
  // state.
  EXPECT_EQ(hex_lower(hash.finalize()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace quorvin::platform
