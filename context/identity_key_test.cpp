// The identity-key file: load table, save rules, the write path and what lies on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "context/identity_key.hpp"
#include "platform/libsecret/user_data_protector.hpp"
#include "platform/memory_secrets.hpp"
#include "platform/paths.hpp"

namespace quorvin::context {
namespace {

namespace fs = std::filesystem;

// Two real-looking unpadded base64url keys (32 bytes each).
const std::string secret_text = "wJ2b8Kk9Xz4oB1zR0eTh4pT6wB6aR1lI6rZ3aN3nUxT";
const std::string public_text = "Pq_-7Hn2Ls5Kd9Fg3Jt6Wy1Zb4Xc8Vm0Nr2Qe5Ta7Ui";
// This is 43 + 1 + 43 + 1 = 88 bytes, the exact text that save_identity_key seals. A change to the
// file's layout must be made here too, or the load comparisons fail.
const std::string stored_text = secret_text + "\n" + public_text + "\n";

// A file that cannot be opened reads as an empty string, so a comparison with earlier, non-empty
// content fails instead of passing by accident.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Puts content on disk without going through a save, so a test can plant plain, damaged or foreign
// bytes. The length is passed explicitly because sealed bytes may contain zeros.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The temporaries of saves in `dir`: ".tmp…" of the atomic-file scheme and the fixed name
// "identity-key.tmp" of earlier versions.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    // The prefix alone counts here. This is wider than the cleanup inside a save, which also wants
    // ten characters and a matching head, so a leftover that the cleanup passes over would still
    // be reported.
    if (name.starts_with(".tmp") || name == "identity-key.tmp") found.push_back(name);
  }
  return found;
}

std::string to_hex(std::string_view bytes, bool upper) {
  static const char* lower_digits = "0123456789abcdef";
  static const char* upper_digits = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  // The unsigned type matters: a byte such as 0xAF must give the indexes 10 and 15 ("af"), while a
  // signed char would shift to a negative index.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Collects six bits per character and emits a byte once eight are waiting, so four characters give
// three bytes. A 43-character key carries 258 bits: 32 bytes come out and the last 2 bits are
// dropped. The text must already be base64url, because whatever is not a letter, a digit or "-"
// counts as 63.
std::string from_base64url(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '-' ? 62 : 63;
  };
  std::string out;
  unsigned bits = 0, count = 0;
  for (char c : text) {
    // Old bits run off the top of the unsigned value, which is harmless: fewer than eight bits are
    // pending before a shift, and the mask below picks out just the wanted byte.
    bits = (bits << 6) | static_cast<unsigned>(value(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

struct KeyFile : ::testing::Test {
  fs::path dir;
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  // Built from the store above, so it must stay declared after it: members are initialized in
  // declaration order.
  std::shared_ptr<platform::AesGcmUserDataProtector> protector =
      std::make_shared<platform::AesGcmUserDataProtector>(store, "app.quorvin.desktop", "user-data-key");
  IdentityKeyPath key;

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/identity-key-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = fs::path(pattern) / "app.quorvin.desktop";
    ASSERT_TRUE(platform::create_private_dir_all(dir));
    key = IdentityKeyPath{dir / "identity-key", protector};
  }
  // Removes the mkdtemp folder one level up, which also takes away files that a test puts beside
  // the application folder.
  void TearDown() override { fs::remove_all(dir.parent_path()); }

  // Seals text under the same purpose as a real save but without its length and alphabet checks.
  // This lets a test store sealed white space or invalid UTF-8, which save_identity_key would
  // refuse.
  std::string protected_bytes(std::string_view text) {
    auto blob = protector->protect(identity_key_purpose,
                                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(blob);
    return std::string(blob->begin(), blob->end());
  }
};

TEST_F(KeyFile, LoadTable) {
  auto flipped = protected_bytes(stored_text);
  // One changed bit is enough for decryption to fail. The store still has the sealing key, so
  // load_identity_key must return the decryption error and leave the file in place instead of
  // answering "no key".
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    // The value null means a successful load without a key, which callers must be able to tell
    // from a failure. The reply below holds the expected text or the expected error message,
    // depending on this value.
    enum { null, text, error } expect;
    std::string reply;
  };
  // The UTF-8 rows pin the two kinds of error. In "ab\xC3(" the byte at index 2 opens a two-byte
  // sequence that "(" cannot continue, so one byte is invalid. "ab\xE4\xB8" ends before the third
  // byte of its sequence, so it is incomplete. The bytes E3 80 80 are U+3000, a space outside
  // ASCII, which shows that trimming follows Unicode.
  const Case cases[] = {
      {"no file", std::nullopt, Case::null, ""},
      {"empty", "", Case::null, ""},
      {"white space only", " \n\t \r\n\xE3\x80\x80\n", Case::null, ""},
      {"protected white space", protected_bytes("  \n"), Case::null, ""},
      {"plain two-line legacy text", stored_text, Case::text, stored_text},
      {"plain text kept exactly", "  a b\n\n", Case::text, "  a b\n\n"},
      {"protected blob", protected_bytes(stored_text), Case::text, stored_text},
      {"protected blob, flipped byte", flipped, Case::error, "受保护数据已损坏或无法解密"},
      {"plain, not UTF-8", "ab\xC3(\n", Case::error, "invalid utf-8 sequence of 1 bytes from index 2"},
      {"plain, cut UTF-8", "ab\xE4\xB8", Case::error, "incomplete utf-8 byte sequence from index 2"},
      {"protected, not UTF-8", protected_bytes("\xFF\xFE"), Case::error,
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, so that the row without content really finds none.
    fs::remove(key.path);
    if (c.content) write_bytes(key.path, *c.content);
    auto loaded = load_identity_key(key);
    switch (c.expect) {
      case Case::null:
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.message();
        EXPECT_FALSE(loaded->has_value()) << c.name;
        break;
      case Case::text:
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.message();
        ASSERT_TRUE(loaded->has_value()) << c.name;
        EXPECT_EQ(**loaded, c.reply) << c.name;
        break;
      case Case::error:
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.message(), c.reply) << c.name;
        break;
    }
  }
}

TEST_F(KeyFile, OnlyAStoreHoldingAnotherKeySetsTheFileAside) {
  const auto blob = protected_bytes(stored_text);
  struct Case {
    const char* name;
    std::function<void(platform::MemoryCredentialStore&)> store;  // the store as the next process finds it
    bool set_aside;
  };
  const Case cases[] = {
      {"no entry: a hidden item or a missing alias", [](auto&) {}, false},
      {"home copied: another key", [](auto& s) { s.put("app.quorvin.desktop", "user-data-key", platform::SecretBytes(32, 7)); },
       true},
      {"locked keyring", [](auto& s) { s.set_fault(platform::SecretFault::locked); }, false},
      {"no Secret Service", [](auto& s) { s.set_fault(platform::SecretFault::no_service); }, false},
  };
  for (const auto& c : cases) {
    // Also removes a file set aside by an earlier row, so the count below belongs to this row
    // alone.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    write_bytes(key.path, blob);
    // A new store and protector stand for a new process: they share nothing with the fixture's,
    // and no row supplies the key that sealed the blob. The rows differ only in what the store can
    // say about that key.
    auto later_store = std::make_shared<platform::MemoryCredentialStore>();
    c.store(*later_store);
    auto later = std::make_shared<platform::AesGcmUserDataProtector>(later_store, "app.quorvin.desktop", "user-data-key");
    auto loaded = load_identity_key(IdentityKeyPath{key.path, later});
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("identity-key.unreadable-")) aside.push_back(entry.path());
    if (c.set_aside) {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.message();
      EXPECT_FALSE(loaded->has_value()) << c.name;
      EXPECT_FALSE(fs::exists(key.path)) << c.name;
      ASSERT_EQ(aside.size(), 1u) << c.name;
      EXPECT_EQ(read_bytes(aside[0]), blob) << c.name;  // kept whole, never removed
      // The file was created by a plain stream under the process umask, so owner-only access here
      // comes from the set-aside step.
      EXPECT_EQ(fs::status(aside[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      ASSERT_FALSE(loaded) << c.name;  // an error, never null
      EXPECT_FALSE(loaded.message().empty()) << c.name;
      EXPECT_EQ(read_bytes(key.path), blob) << c.name;
      EXPECT_TRUE(aside.empty()) << c.name;
    }
  }

  // A second loss in the same second finds its own name; the first one stays.
  auto replaced_store = std::make_shared<platform::MemoryCredentialStore>();
  replaced_store->put("app.quorvin.desktop", "user-data-key", platform::SecretBytes(32, 9));
  auto replaced =
      std::make_shared<platform::AesGcmUserDataProtector>(replaced_store, "app.quorvin.desktop", "user-data-key");
  // The stamp in the name counts whole seconds. If both losses fall in one second, the second
  // rename meets an existing name and retries with "-1" appended; if the clock ticks in between,
  // the stamps differ. Two files remain either way.
  for (int loss = 0; loss < 2; ++loss) {
    write_bytes(key.path, blob);
    ASSERT_TRUE(load_identity_key(IdentityKeyPath{key.path, replaced}));
  }
  // Starts from an empty folder as far as set-aside files go: the last row of the table cleared
  // the folder and set nothing aside.
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(dir)) kept += entry.path().filename().string().starts_with("identity-key.unreadable-");
  EXPECT_EQ(kept, 2u);
}

TEST_F(KeyFile, LoadFailuresAnswerTheirText) {
  // A directory in place of the file cannot be read.
  fs::create_directory(key.path);
  // Opening a directory for reading succeeds on Linux; it is the read that fails, so this message
  // comes from read_key_file and not from the open.
  auto unreadable = load_identity_key(key);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.message(), "Is a directory (os error 21)");
  fs::remove(key.path);

  // A protected file with the keyring out of reach is an error, never "no key".
  write_bytes(key.path, protected_bytes(stored_text));
  auto cold_store = std::make_shared<platform::MemoryCredentialStore>();
  cold_store->set_fault(platform::SecretFault::prompt_dismissed);
  IdentityKeyPath cold{key.path, std::make_shared<platform::AesGcmUserDataProtector>(cold_store, "app.quorvin.desktop",
                                                                                     "user-data-key")};
  // The message is that of the failed decryption. The later question about another key only
  // decides whether the file moves, and its own error is not the one returned.
  auto locked = load_identity_key(cold);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.message(), "Couldn't access platform secure storage: the unlock prompt was dismissed");
  EXPECT_FALSE(load_identity_key(IdentityKeyPath{key.path, nullptr}));
}

TEST_F(KeyFile, SaveThenLoadGivesBothTextsEachWithALineFeed) {
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  auto loaded = load_identity_key(key);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(loaded->value_or(""), stored_text);

  // Saving again replaces the pair.
  const std::string other(43, 'A');
  ASSERT_TRUE(save_identity_key(key, other, other));
  EXPECT_EQ(load_identity_key(key)->value_or(""), other + "\n" + other + "\n");
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST_F(KeyFile, SaveRefusesBadHalvesAndTouchesNothing) {
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  const auto before = read_bytes(key.path);
  const std::string ok = secret_text;
  struct Case {
    std::string secret, public_key, error;
  };
  // The length of both halves is checked before their alphabet, so the first five rows get the
  // length message. The others are built to be 43 bytes and reach the second check: 42 + 1, 21 + 1
  // + 21, and 40 plus a three-byte character. Length is counted in bytes, not characters.
  const Case cases[] = {
      {ok.substr(0, 42), ok, "身份密钥长度无效"},
      {ok + "A", ok, "身份密钥长度无效"},
      {ok, ok.substr(0, 42), "身份密钥长度无效"},
      {ok, ok + "A", "身份密钥长度无效"},
      {"", "", "身份密钥长度无效"},
      // 43 bytes but not base64url: padding, the standard alphabet, a space, a line feed, UTF-8.
      {ok.substr(0, 42) + "=", ok, "设备身份密钥格式无效"},
      {ok, ok.substr(0, 42) + "+", "设备身份密钥格式无效"},
      {ok.substr(0, 42) + "/", ok, "设备身份密钥格式无效"},
      {ok.substr(0, 21) + " " + ok.substr(0, 21), ok, "设备身份密钥格式无效"},
      {ok, ok.substr(0, 42) + "\n", "设备身份密钥格式无效"},
      {ok.substr(0, 40) + "\xE5\xAF\x86", ok, "设备身份密钥格式无效"},
  };
  for (const auto& c : cases) {
    auto saved = save_identity_key(key, c.secret, c.public_key);
    ASSERT_FALSE(saved) << c.secret << " / " << c.public_key;
    EXPECT_EQ(saved.message(), c.error) << c.secret << " / " << c.public_key;
    EXPECT_EQ(read_bytes(key.path), before);
  }
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST_F(KeyFile, ProtectionFailureWritesNothing) {
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  const auto before = read_bytes(key.path);

  // No secret service: the store's error, and no plain fallback.
  auto faulty = std::make_shared<platform::MemoryCredentialStore>();
  faulty->set_fault(platform::SecretFault::no_service);
  IdentityKeyPath unreachable{
      key.path, std::make_shared<platform::AesGcmUserDataProtector>(faulty, "app.quorvin.desktop", "user-data-key")};
  // The halves are swapped on purpose: a save that got through would store a different text, and
  // the comparison with the earlier bytes would notice. Sealing comes before the folder is even
  // opened, so a failure there leaves the disk alone.
  auto saved = save_identity_key(unreachable, public_text, secret_text);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message(),
            "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any "
            ".service files");

  auto fake = std::make_shared<platform::FakeProtector>();
  fake->fail_protect("protection refused");
  auto refused = save_identity_key(IdentityKeyPath{key.path, fake}, public_text, secret_text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "protection refused");
  EXPECT_FALSE(save_identity_key(IdentityKeyPath{key.path, nullptr}, public_text, secret_text));

  EXPECT_EQ(read_bytes(key.path), before);
  EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "identity-key");
}

TEST_F(KeyFile, FailureBetweenWriteAndRenameKeepsTheOldKey) {
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  const std::string other(43, 'B');
  bool written = false;
  // The hook runs after the write and sync but before the rename. It is the only place that sets
  // the flag, so a true value proves both that the hook was reached and that the temporary already
  // had content.
  KeyFileWriteHooks hooks{[&](const fs::path& temporary) -> Result<void> {
    written = fs::file_size(temporary) > 0;
    return make_error("No space left on device (os error 28)");
  }};
  auto saved = save_identity_key(key, other, other, hooks);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message(), "No space left on device (os error 28)");
  EXPECT_TRUE(written);
  EXPECT_EQ(load_identity_key(key)->value_or(""), stored_text);
  EXPECT_TRUE(temporaries(dir).empty()) << "the temporary is removed on failure";
}

TEST_F(KeyFile, CrashBetweenWriteAndRenameKeepsTheOldKeyAndTheNextSaveWorks) {
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  const std::string other(43, 'C');
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Leaving through _exit skips destructors, so the temporary is not cleaned up, much as if the
    // process had been killed. Status 9 can only come from the hook; 0 would mean that the save
    // returned without stopping there. The child dies holding its own copy of save_mutex, which
    // does not lock the parent's.
    KeyFileWriteHooks hooks{[](const fs::path&) -> Result<void> { ::_exit(9); }};
    (void)save_identity_key(key, other, other, hooks);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);

  EXPECT_EQ(temporaries(dir).size(), 1u) << "a crash leaves the written temporary behind";
  EXPECT_EQ(load_identity_key(key)->value_or(""), stored_text);

  // This save first runs remove_interrupted_saves, which recognizes the leftover by its name and
  // by the start of a protected blob, and only then creates its own temporary.
  ASSERT_TRUE(save_identity_key(key, other, other));
  EXPECT_EQ(load_identity_key(key)->value_or(""), other + "\n" + other + "\n");
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST_F(KeyFile, ATemporaryThatIsALinkIsNeverWrittenThrough) {
  const auto target = dir.parent_path() / "elsewhere";
  write_bytes(target, "untouched");
  // The link sits at the fixed name that a save unlinks first. Unlinking removes the link and not
  // its target, and the new content goes to a separate, freshly created file.
  fs::create_symlink(target, dir / "identity-key.tmp");
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  EXPECT_EQ(read_bytes(target), "untouched");
  EXPECT_FALSE(fs::is_symlink(key.path));
  EXPECT_EQ(load_identity_key(key)->value_or(""), stored_text);
}

TEST_F(KeyFile, OnDiskOwnerOnlyAndNoTraceOfTheSecret) {
  ::umask(0);  // the modes must not depend on the caller's umask
  // The folder becomes 0741. Since 0741 & 077 is 041 and not zero, restrict_directory must reduce
  // it to 0741 & 0700 = 0700, the mode expected below.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  ASSERT_TRUE(save_identity_key(key, secret_text, public_text));
  ::umask(022);

  struct stat file_info {
  }, dir_info{};
  // lstat does not follow links, so a link left at the key's path would fail the regular-file
  // check.
  ASSERT_EQ(::lstat(key.path.c_str(), &file_info), 0);
  ASSERT_EQ(::stat(dir.c_str(), &dir_info), 0);
  EXPECT_TRUE(S_ISREG(file_info.st_mode));
  EXPECT_EQ(file_info.st_mode & 07777, 0600u);
  EXPECT_EQ(dir_info.st_mode & 07777, 0700u);

  const auto on_disk = read_bytes(key.path);
  const auto raw_secret = from_base64url(secret_text);
  ASSERT_EQ(raw_secret.size(), 32u);
  // Covers the encoded, raw and hexadecimal forms, since a leak could take any of them. The
  // 16-character prefix also catches a secret that was only partly written.
  const std::string forms[] = {secret_text,
                               public_text,
                               raw_secret,
                               from_base64url(public_text),
                               to_hex(raw_secret, false),
                               to_hex(raw_secret, true),
                               secret_text.substr(0, 16)};
  for (const auto& form : forms) EXPECT_EQ(on_disk.find(form), std::string::npos) << form;
  // Finding no trace would also be true of an empty or garbled file, so the content must be
  // recognizable as a protected blob as well.
  EXPECT_TRUE(
      platform::is_protected_blob(std::span(reinterpret_cast<const std::uint8_t*>(on_disk.data()), on_disk.size())));
}

}  // namespace
}  // namespace quorvin::context
