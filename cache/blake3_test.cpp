// BLAKE3 of the build against the official test vectors, and the database file names.

#include <blake3.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "cache/message_db.hpp"

namespace quorvin::cache {
namespace {

// Checks the hash library in its plain, keyed and key-derivation modes against a JSON file of
// known answers, and the program's own hex helper against the same plain hashes. A second test
// pins the file names derived from user ids. Raw output is turned into lowercase hex first, so
// that it compares directly with the text in the vectors.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

TEST(Blake3, OfficialVectors) {
  std::ifstream file(QUORVIN_BLAKE3_VECTORS);
  ASSERT_TRUE(file) << QUORVIN_BLAKE3_VECTORS;
  auto vectors = nlohmann::json::parse(file);
  const std::string key = vectors.at("key");
  const std::string context = vectors.at("context_string");
  // Guards against a cut-down file: with an empty list the loop below would pass without checking
  // anything.
  ASSERT_GT(vectors.at("cases").size(), 30u);
  for (const auto& test : vectors.at("cases")) {
    const std::size_t length = test.at("input_len");
    std::vector<std::uint8_t> input(length);
    // The input bytes count from 0 to 250 and start over, so byte 251 is 0 again.
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    const std::string expected_hash = test.at("hash");
    const std::string expected_keyed = test.at("keyed_hash");
    const std::string expected_derived = test.at("derive_key");

    std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
    // The vectors hold extended output, whose first 32 bytes are the ordinary hash, hence the
    // first 64 hex digits.
    EXPECT_EQ(blake3_hex(bytes), expected_hash.substr(0, 64)) << length;

    // Two hex digits make a byte, so the vector's own length decides how much output is asked for.
    // The keyed and derived checks reuse this buffer.
    std::vector<std::uint8_t> out(expected_hash.size() / 2);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    // Fed in uneven pieces so that the chunk and block boundaries fall inside updates.
    for (std::size_t at = 0; at < length; at += 997)
      blake3_hasher_update(&hasher, input.data() + at, std::min<std::size_t>(997, length - at));
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    EXPECT_EQ(hex(out), expected_hash) << "extended " << length;

    // The key is the text's raw bytes, not decoded hex, and the library reads exactly 32 of them.
    // Each init call starts the hasher afresh.
    blake3_hasher_init_keyed(&hasher, reinterpret_cast<const std::uint8_t*>(key.data()));
    blake3_hasher_update(&hasher, input.data(), input.size());
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    EXPECT_EQ(hex(out), expected_keyed) << "keyed " << length;

    blake3_hasher_init_derive_key(&hasher, context.c_str());
    blake3_hasher_update(&hasher, input.data(), input.size());
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    EXPECT_EQ(hex(out), expected_derived) << "derived " << length;
  }
}

TEST(Blake3, DatabaseFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "messages-af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262.sqlite3"},
      {"abc", "messages-6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85.sqlite3"},
  };
  for (const auto& [user, name] : cases) EXPECT_EQ(account_database_name(user), name) << user;
  // Letter case and path characters only change the hash.
  EXPECT_NE(account_database_name("User"), account_database_name("user"));
  for (const char* user : {"../../etc/passwd", "a/b", "用户"}) {
    auto name = account_database_name(user);
    // "messages-" has 9 characters, the hash 64 and ".sqlite3" 8, so each name has 81, whatever
    // the id's length.
    EXPECT_EQ(name.size(), 9u + 64u + 8u) << user;
    EXPECT_EQ(name.find('/'), std::string::npos) << user;
  }
}

}  // namespace
}  // namespace quorvin::cache
