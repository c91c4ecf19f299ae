// The identifier and file-name rules that guard paths built from page input.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/file_names.hpp"
#include "platform/json.hpp"

namespace quorvin::files {
namespace {

TEST(Identifiers, AcceptOnlyTheSafeAlphabetUpTo160Bytes) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"user-1", true},
      {"A_z:9-", true},
      {std::string(160, 'u'), true},
      {std::string(161, 'u'), false},
      {"", false},
      {"a/b", false},
      {"a\\b", false},
      {"..", false},
      {"a.b", false},
      {"a b", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"用户", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_identifier(c.id), c.ok) << c.id;
}

TEST(Identifiers, ColonBecomesUnderscoreOnDisk) {
  EXPECT_EQ(identifier_dir_name("a:b"), "a_b");
  EXPECT_EQ(identifier_dir_name("a_b"), "a_b");
  EXPECT_EQ(identifier_dir_name("x::y-z"), "x__y-z");
}

TEST(FileNames, RuleTable) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      // Plain names.
      {"report.pdf", true},
      {"icon.png", true},
      {".gitignore", true},
      {"报告 2024.docx", true},
      {"a..b", true},
      {"name with spaces.txt", true},
      // Traversal and separators.
      {"", false},
      {".", false},
      {"..", false},
      {"../etc", false},
      {"../../secret", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"..\\x", false},
      {"C:evil", false},
      {"C:\\x", false},
      // Forbidden characters.
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x1f" "b", false},
      {"a\x7f" "b", false},
      {"a\u0085b", false},
      {"a\u009fb", false},
      {"a\u00a0b", true},
      // Trailing space or dot.
      {"name.", false},
      {"name ", false},
      {" name", true},
      // Device names.
      {"con", false},
      {"Con.txt", false},
      {"NUL", false},
      {"aux.tar.gz", false},
      {"prn", false},
      {"COM1.tar.gz", false},
      {"lpt9", false},
      {"COM0", true},
      {"LPT0", true},
      {"CONSOLE.txt", true},
      {"COM10", true},
      {"xcon", true},
      // At most 255 bytes, the longest name Linux file systems store; counted in UTF-8 bytes.
      {std::string(251, 'n') + ".txt", true},
      {std::string(252, 'n') + ".txt", false},
      {std::string(85 * 3 - 3, 'n') + "报", true},
      {[] { std::string name; for (int i = 0; i < 85; ++i) name += "报"; return name + "x"; }(), false},
      // Not UTF-8.
      {"\xff\xfe.txt", false},
      {"\xc0\xaf", false},
  };
  for (const auto& c : cases) {
    auto result = validate_file_name(c.name);
    EXPECT_EQ(result.ok(), c.ok) << c.name;
    if (!result) {
      EXPECT_EQ(result.message(), "文件名无效，无法复制此文件");
    }
  }
}

// Each mark, embedding, override and isolate that reorders how a name is shown, alone and
// hidden in a name that would show as a PDF; the neighbours of each range stay allowed.
TEST(FileNames, DirectionControlsAreRefused) {
  const char32_t refused[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                              0x2066, 0x2067, 0x2068, 0x2069};
  const char32_t allowed[] = {0x061B, 0x061D, 0x200D, 0x2010, 0x202F, 0x2065, 0x206A};
  auto utf8 = [](char32_t cp) {
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    if (cp < 0x800) out = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    return out;
  };
  for (char32_t cp : refused) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_FALSE(validate_file_name(utf8(cp)));
    EXPECT_FALSE(validate_file_name("invoice" + utf8(cp) + "fdp.exe"));
  }
  for (char32_t cp : allowed) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_TRUE(validate_file_name("a" + utf8(cp) + "b.txt"));
  }
}

// The types that open without asking: exact types only (a subclass of text/plain may be a
// script), and never an executable head.
TEST(OpeningWithoutAsking, OnlyDocumentsPicturesAudioAndVideo) {
  struct Case {
    std::string_view type, head;
    bool opens;
  } cases[] = {
      {"application/pdf", "%PDF", true},
      {"text/plain", "hi", true},
      {"image/jpeg", "", true},
      {"audio/ogg", "OggS", true},
      {"video/mp4", "", true},
      {"application/vnd.oasis.opendocument.text", "PK", true},
      {"text/plain", "#!/bin/sh", false},
      {"image/png", "\x7f" "ELF", false},
      {"application/pdf", "MZ", false},
      {"text/x-python", "", false},
      {"text/html", "", false},
      {"image/svg+xml", "", false},
      {"application/x-shellscript", "", false},
      {"application/javascript", "", false},
      {"application/vnd.debian.binary-package", "", false},
      {"application/x-java-jnlp-file", "", false},
      {"application/vnd.ms-word.document.macroenabled.12", "", false},
      {"application/octet-stream", "", false},
      {"application/pdf+evil", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_without_asking(c.type, c.head), c.opens) << c.type;
}

TEST(Utf8, DecodesAndRefusesMalformedSequences) {
  EXPECT_EQ(decode_utf8("a\u00e9\u4e2d\U0001F600"), std::u32string(U"a\u00e9\u4e2d\U0001F600"));
  for (std::string bad : {"\x80", "\xe4\xb8", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\x80"})
    EXPECT_FALSE(decode_utf8(bad)) << bad.size();
}

// The local names the interface gives received files (tests/contract/file-names.json) must all
// pass the name rule, or such files could never be saved; the originals mostly do not.
TEST(FileNames, LocalNamesOfHostileNamesPassTheRule) {
  std::ifstream file(QUORVIN_FILE_NAMES_FILE);
  ASSERT_TRUE(file) << QUORVIN_FILE_NAMES_FILE;
  std::stringstream text;
  text << file.rdbuf();
  auto table = platform::Json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(table.is_discarded());
  ASSERT_GT(table["cases"].size(), 20u);
  int refused_originals = 0;
  for (const auto& entry : table["cases"]) {
    auto local = entry["local"].get<std::string>();
    EXPECT_TRUE(validate_file_name(local)) << local;
    if (!validate_file_name(entry["name"].get<std::string>())) ++refused_originals;
  }
  EXPECT_GT(refused_originals, 20);
}

// The header the interface sends with a copied file (tests/contract/filename-headers.json)
// decodes to the received file's local name, which the name rule accepts.
TEST(FileNames, FileNameHeadersDecodeToTheLocalName) {
  std::ifstream file(QUORVIN_FILENAME_HEADERS_FILE);
  ASSERT_TRUE(file) << QUORVIN_FILENAME_HEADERS_FILE;
  std::stringstream text;
  text << file.rdbuf();
  auto table = platform::Json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(table.is_discarded());
  ASSERT_GE(table["cases"].size(), 4u);
  for (const auto& entry : table["cases"]) {
    auto header = entry["header"].get<std::string>();
    SCOPED_TRACE(header);
    auto decoded = decode_file_name_header(header);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, entry["local"].get<std::string>());
    EXPECT_TRUE(validate_file_name(*decoded));
  }
}

}  // namespace
}  // namespace quorvin::files
