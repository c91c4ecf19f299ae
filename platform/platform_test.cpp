// Platform pieces that need no display: values, the runtime, replies and the page transport.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/crash_reload.hpp"
#include "platform/extension_dir.hpp"
#include "platform/file_name_rule.hpp"
#include "platform/headless/headless.hpp"
#include "platform/http.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "platform/page_bridge.hpp"
#include "platform/paths.hpp"
#include "platform/render_policy.hpp"
#include "platform/runtime.hpp"
#include "platform/sha256.hpp"
#include "platform/shared_library.hpp"
#include "platform/zip_reader.hpp"

namespace quorvin::platform {
namespace {

// Whether a library of that soname is mapped into this process (its file may be named
// "libcurl.so.4.8.0").
bool mapped(const std::string& soname) {
  // The kernel lists one mapping per line with the file's path at its end, so this shows what is
  // loaded at this moment, not what is installed.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The leading slash ties the match to the start of a file name, so a longer name that merely
    // ends in the soname does not count.
    auto at = line.rfind("/" + soname);
    if (at == std::string::npos) continue;
    auto rest = std::string_view(line).substr(at + 1 + soname.size());
    // Only the end of the line or a further version part may follow: "libcurl.so.4" accepts
    // "libcurl.so.4.8.0" but not "libcurl.so.40".
    if (rest.empty() || rest.front() == '.') return true;
  }
  return false;
}

// Start-up maps none of the libraries that only the updater and the data protector need; each is
// opened by its first use. (Runs first: no earlier test of this program uses them.)
TEST(SharedLibrary, UpdaterLibrariesAreOpenedOnFirstUseOnly) {
  // These checks have to come before the calls below, since parsing a URL, hashing and opening an
  // archive each map one of the three.
  for (const char* soname : {"libcurl.so.4", "libzip.so.4", "libcrypto.so.3"}) EXPECT_FALSE(mapped(soname)) << soname;

  // The ".." removes the segment before it, so "/a/../b" comes back as "/b", and the query is not
  // part of the path.
  auto parsed = url_parse("https://updates.quorvin.invalid/a/../b?c=1");
  ASSERT_TRUE(parsed) << parsed.message();
  EXPECT_EQ(parsed->path, "/b");
  EXPECT_TRUE(mapped("libcurl.so.4"));

  Sha256 hash;
  hash.update(std::string_view("abc"));
  // The published SHA-256 test vector for "abc", which shows that the entry points were bound
  // correctly and not merely that the library was opened.
  EXPECT_EQ(hex_lower(hash.finalize()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(mapped("libcrypto.so.3"));

  // A path that does not exist is enough here: the expected text is about the archive, which tells
  // this failure from one of loading the library, and the mapping is checked afterwards.
  auto archive = ZipArchive::open("/nonexistent/archive.zip");
  ASSERT_FALSE(archive);
  EXPECT_NE(archive.message().find("invalid ZIP archive"), std::string::npos) << archive.message();
  EXPECT_TRUE(mapped("libzip.so.4"));
}

TEST(SharedLibrary, AMissingLibraryOrEntryPointIsNamed) {
  auto missing = SharedLibrary::open("libquorvin-absent.so.9");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("libquorvin-absent.so.9"), std::string::npos) << missing.message();

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.message();
  // Taking the type from the header's own declaration keeps the pointer's signature equal to that
  // of the real function; the call below then goes through the address that bind stored.
  decltype(&::strlen) length = nullptr;
  EXPECT_TRUE(libc->bind(length, "strlen"));
  EXPECT_EQ(length("quorvin"), 7u);
  EXPECT_TRUE(libc->complete());
  void (*absent)() = nullptr;
  // One failed bind is remembered: complete() succeeded just above and now fails, naming the
  // symbol. A caller can therefore bind a whole list of entry points and check once at the end.
  EXPECT_FALSE(libc->bind(absent, "quorvin_no_such_symbol"));
  auto complete = libc->complete();
  ASSERT_FALSE(complete);
  EXPECT_NE(complete.message().find("quorvin_no_such_symbol"), std::string::npos) << complete.message();
}

TEST(Url, ParsesAppOriginAndRejectsMalformed) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
  };
  const Case cases[] = {
      {"quorvin://localhost/index.html?x=1", true, "quorvin", "localhost", std::nullopt, "/index.html"},
      {"QUORVIN://LocalHost", true, "quorvin", "localhost", std::nullopt, "/"},
      {"http://localhost:8080/a", true, "http", "localhost", 8080, "/a"},
      {"https://user@evil.example/", true, "https", "evil.example", std::nullopt, "/"},
      {"localhost/index.html", false, "", "", std::nullopt, ""},
      {"http://localhost:80a/", false, "", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parts = parse_url(c.url);
    // This must be an ASSERT, as the checks below read through the optional and need it to hold a
    // value.
    ASSERT_EQ(parts.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
  EXPECT_EQ(percent_decode("/user-avatars/%31.jpg"), "/user-avatars/1.jpg");
  // Three escapes make up one character: the bytes E8 AE AF are the UTF-8 form of U+8BAF.
  EXPECT_EQ(percent_decode("%E8%AE%AF"), "讯");
  // A cut-off or non-hexadecimal escape gives no value at all; it is not passed through as literal
  // text.
  EXPECT_FALSE(percent_decode("%4").has_value());
  EXPECT_FALSE(percent_decode("%zz").has_value());
}

TEST(StrictJson, AKeyGivenTwiceFailsAndSaysWhereItSits) {
  struct Case {
    const char* text;
    const char* error;  // empty: parsed
    const char* key;
    const char* top_level_key;
  };
  // Keys are compared within one object only, so the first row may use "a" at several depths. The
  // top-level key is the root object's member in which the repeat sits: "outer" for a "k" repeated
  // in outer.inner, the key itself for a repeat in the root, and empty when the root is an array.
  // A leading byte order mark is an ordinary parse error and leaves both key fields empty.
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", "", "", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`", "a", "a"},
      {R"({"user":"u","messages":[{"id":"m1"},{"id":"m2","text":"","id":"m3"}]})", "duplicate field `id`", "id",
       "messages"},
      {R"({"outer":{"inner":{"k":1,"k":1}},"later":1})", "duplicate field `k`", "k", "outer"},
      {R"([{"k":1},{"k":1,"k":2}])", "duplicate field `k`", "k", ""},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", "", ""},
  };
  for (const auto& test : cases) {
    JsonDuplicate duplicate;
    auto parsed = parse_strict(test.text, &duplicate);
    EXPECT_EQ(parsed ? std::string() : parsed.message(), test.error) << test.text;
    EXPECT_EQ(duplicate.key, test.key) << test.text;
    EXPECT_EQ(duplicate.top_level_key, test.top_level_key) << test.text;
  }
  auto kept = parse_strict(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(kept);
  // Members keep the order of the text: "b" still comes before "a", where a sorted object would
  // swap them.
  EXPECT_EQ(kept->dump(), R"({"b":1,"a":[true,null]})");
  EXPECT_FALSE(parse_strict("{\"a\":"));
}

TEST(Headers, CaseInsensitiveReplaceAndRemove) {
  HttpHeaders headers;
  headers.add("Content-Length", "3");
  headers.add("content-type", "text/html");
  // Replacing finds the existing entry despite its different case, so two entries remain below and
  // not three.
  headers.set("Content-Type", "image/png");
  EXPECT_EQ(headers.get("CONTENT-TYPE"), "image/png");
  EXPECT_EQ(headers.entries().size(), 2u);
  headers.remove("content-length");
  EXPECT_FALSE(headers.contains("Content-Length"));
}

TEST(Runtime, BlockingJobValuePanicAndPoisonedLock) {
  auto job = spawn_blocking_job([] { return 41 + 1; });
  auto value = blocking_job_join(job);
  // Index 0 of the variant holds the job's value and index 1 the JobError, so the index has to be
  // checked before std::get.
  ASSERT_EQ(value.index(), 0u);
  EXPECT_EQ(std::get<0>(value), 42);

  // The packaged task stores the exception in the future; the join's get() throws it again and
  // turns it into a "panicked" error, so nothing reaches this thread as an exception.
  auto failing = spawn_blocking_job([]() -> int { throw std::runtime_error("disk gone"); });
  auto failed = blocking_job_join(failing);
  ASSERT_EQ(failed.index(), 1u);
  EXPECT_EQ(std::get<1>(failed).kind, JobError::Kind::panicked);

  Poisonable<int> counter(0);
  try {
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    // The guard is destroyed while this exception unwinds. It then counts one more uncaught
    // exception than when it was made, and that difference is what marks the value poisoned.
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  // The mutex itself was released by the unwinding, so this call does not block; it is the lasting
  // poisoned flag that makes it fail.
  auto again = counter.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "poisoned lock: another task failed inside");

  std::atomic<int> ran{0};
  for (int i = 0; i < 16; ++i) spawn_async_task([&] { ++ran; });
  // Spawning gives no handle to wait on, so the counter is polled, for 200 rounds of 5 ms or about
  // one second at most.
  for (int i = 0; i < 200 && ran < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), 16);
}

TEST(Responder, ExactlyOneReplyAndAnswerWhenDropped) {
  std::vector<CommandReply> replies;
  {
    Responder responder([&](CommandReply reply, const std::vector<Channel>&) { replies.push_back(reply); });
    auto copy = responder;
    // Copies share one reply: the first resolve takes it, and the second, made through the other
    // copy, answers false without running the callback. Leaving the scope adds no further reply
    // either.
    EXPECT_TRUE(copy.resolve(CommandReply::json_value(1)));
    EXPECT_FALSE(responder.resolve(CommandReply::json_value(2)));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value, 1);

  replies.clear();
  {
    // Destroyed without an answer, the responder itself sends an error reply, so the caller is not
    // left waiting.
    Responder dropped([&](CommandReply reply, const std::vector<Channel>&) { replies.push_back(reply); });
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, CommandReply::Kind::error);
}

TEST(ScriptLiteral, CannotBreakOutOfTheScript) {
  auto text = script_literal(Json("a\u2028b\u2029c</script>\"讯"));
  // These bytes are U+2028 in UTF-8, a line separator that older JavaScript engines take as the
  // end of a line inside a string literal. It must appear only as an escape.
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
  EXPECT_NE(text.find("\\u8baf"), std::string::npos);
  // The loop variable is unsigned on purpose: where char is signed, a byte such as 0xE2 would be
  // negative and pass the comparison.
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
}

// gettext's order: LANGUAGE's first entry leads unless the locale is "C" or "POSIX"; the locale
// is the first set one of LC_ALL, LC_MESSAGES and LANG.
TEST(UiLanguage, FollowsGettextOrderOverTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* expected;
  };
  // Empty counts as unset: LC_ALL="" falls through to LC_MESSAGES, and LANGUAGE="" or ":" leaves
  // the locale in charge. Empty entries in the list are skipped, so ":zh_HK:en" gives "zh_HK".
  // With LC_ALL="C" the LANGUAGE list is ignored, although LANG names a real locale.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "C"},
      {nullptr, nullptr, "en_US.UTF-8", nullptr, "en_US.UTF-8"},
      {nullptr, nullptr, "en_US.UTF-8", "zh_TW:zh_CN", "zh_TW"},
      {nullptr, nullptr, "en_US.UTF-8", ":zh_HK:en", "zh_HK"},
      {nullptr, nullptr, "en_US.UTF-8", "", "en_US.UTF-8"},
      {nullptr, nullptr, "en_US.UTF-8", ":", "en_US.UTF-8"},
      {"de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", nullptr, "de_DE.UTF-8"},
      {"", "zh_CN.UTF-8", "en_US.UTF-8", nullptr, "zh_CN.UTF-8"},
      {"de_DE.UTF-8", nullptr, nullptr, "zh_CN", "zh_CN"},
      {"C", nullptr, "zh_CN.UTF-8", "zh_TW", "C"},
      {nullptr, "POSIX", "zh_CN.UTF-8", "zh_TW", "POSIX"},
      {nullptr, nullptr, "C", "zh_TW", "C"},
      {nullptr, nullptr, nullptr, "zh_TW", "C"},  // no locale set is the "C" locale
  };
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  // The values are copied into strings because a pointer from getenv may no longer be valid once
  // setenv or unsetenv has changed the variable.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const auto& c : cases) {
    const char* values[] = {c.lc_all, c.lc_messages, c.lang, c.language};
    for (std::size_t i = 0; i < 4; ++i) {
      // A null entry means the variable must be absent, which differs from empty, and removing it
      // also clears what the previous row set.
      if (values[i])
        setenv(names[i], values[i], 1);
      else
        unsetenv(names[i]);
    }
    EXPECT_EQ(user_ui_language(), c.expected)
        << "LC_ALL=" << (c.lc_all ? c.lc_all : "-") << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "-")
        << " LANG=" << (c.lang ? c.lang : "-") << " LANGUAGE=" << (c.language ? c.language : "-");
  }
  // The environment belongs to the whole process, so it is put back for the tests that run later,
  // including variables that were not set at all.
  for (std::size_t i = 0; i < 4; ++i) {
    if (saved[i])
      setenv(names[i], saved[i]->c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(PrivateDir, AnExistingFolderBecomesPrivateAndALinkOrAFileIsRefused) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/quorvin-private-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // The modes cover a folder that others can read, one that they can write, one that its owner
  // cannot write, and one already private. The folder names carry the mode in decimal: 0755
  // becomes "made-493".
  for (mode_t mode : {0755, 0777, 0500, 0700}) {
    auto dir = root / ("made-" + std::to_string(mode));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The umask can take bits away from mkdir's mode but not from chmod's, so only this call sets
    // the exact starting mode.
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    ASSERT_TRUE(make_dir_private(dir)) << mode;
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so
    // these have to be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << mode;
  }
  // A link to a folder elsewhere is never followed, nor changed.
  auto target = root / "elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  fs::create_directory_symlink(target, root / "link");
  auto linked = make_dir_private(root / "link");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.message().find((root / "link").string()), std::string::npos) << linked.message();
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(make_dir_private(root / "file"));
  EXPECT_FALSE(make_dir_private(root / "missing"));
  // Another user's folder is refused (root owns none of its own making here, so chown one away).
  auto foreign = root / "foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
  // Giving a folder to another user takes root's privileges, so this part runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto refused = make_dir_private(foreign);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("另一个用户"), std::string::npos) << refused.message();
  }
  fs::remove_all(root);
}

TEST(ExtensionDir, OnlyAFolderAndModuleOfRootOrTheUserThatNobodyElseCanWriteIsLoaded) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/quorvin-ext-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir(pattern);
  const std::string module = "libquorvin_shared_bytes.so";
  struct Case {
    const char* name;
    fs::perms dir_mode, module_mode;
    uid_t module_owner;
    const char* refusal;  // nullptr: loaded
  };
  const uid_t me = ::getuid(), stranger = me == 0 ? 65534 : 0;
  const auto rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                   fs::perms::others_exec;
  const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const Case cases[] = {
      {"ours, 0755 and 0644", rwx, rw, me, nullptr},
      {"folder writable by others", rwx | fs::perms::others_write, rw, me, "网页扩展可被其他用户修改，未加载："},
      {"folder writable by group", rwx | fs::perms::group_write, rw, me, "网页扩展可被其他用户修改，未加载："},
      {"module writable by others", rwx, rw | fs::perms::others_write, me, "网页扩展可被其他用户修改，未加载："},
      {"module of another user", rwx, rw, stranger, "网页扩展不属于 root 或当前用户，未加载："},
  };
  for (const auto& c : cases) {
    // Each case begins with a new file, so that neither the mode nor the owner left by the
    // previous one carries over.
    fs::remove(dir / module);
    std::ofstream(dir / module) << "ELF";
    // This replaces the whole mode whatever the umask is, so a write bit set for an earlier case
    // is gone again.
    fs::permissions(dir, c.dir_mode);
    fs::permissions(dir / module, c.module_mode);
    if (c.module_owner != me) {
      ASSERT_EQ(::chown((dir / module).c_str(), c.module_owner, -1), 0) << "chown needs root";
    }
    auto refusal = extension_dir_refusal(dir, module);
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.name;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the text after the prefix is left open.
      EXPECT_EQ(refusal->rfind(c.refusal, 0), 0u) << c.name << ": " << *refusal;
    }
  }
  // A folder that does not exist is refused too, not reported as fit to load.
  EXPECT_TRUE(extension_dir_refusal(dir / "missing", module));
  fs::permissions(dir, fs::perms::owner_all);
  fs::remove(dir / module);
  // This call deletes a folder only when it is empty, which is why the module goes first.
  fs::remove(dir);
  EXPECT_EQ(installed_extension_dir().filename(), "web-extensions");
  // Two steps up from the folder must be "lib", which fixes the layout as lib/<one
  // folder>/web-extensions.
  EXPECT_EQ(installed_extension_dir().parent_path().parent_path().filename(), "lib");
}

TEST(CrashReload, AtMostThreeReloadsInAMinuteWithBackOffThenGivesUpForGood) {
  using namespace std::chrono_literals;
  // Times are passed in, so no case has to wait. Starting an hour after the clock's epoch leaves
  // room to look back a minute without going below zero.
  const auto start = CrashReloadPolicy::Clock::time_point() + 1h;
  struct Step {
    std::chrono::seconds at;
    std::optional<std::chrono::milliseconds> delay;
  };
  // The delay follows the number of crashes in the last minute, this one included: 500 ms, 2 s, 8
  // s, then none. In the second case the crash at 61 s no longer sees the one at 0 s but still
  // sees 30 s, so it is the second and waits 2 s; at 200 s the window is empty and the delay is
  // 500 ms again.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"a fourth crash within 60 s gives up", {{0s, 500ms}, {1s, 2000ms}, {5s, 8000ms}, {20s, std::nullopt}}},
      {"crashes spread out keep reloading", {{0s, 500ms}, {30s, 2000ms}, {61s, 2000ms}, {95s, 2000ms}, {200s, 500ms}}},
      {"given up stays given up", {{0s, 500ms}, {0s, 2000ms}, {0s, 8000ms}, {0s, std::nullopt}, {600s, std::nullopt}}},
  };
  for (const auto& [name, steps] : cases) {
    // The policy remembers earlier crashes and having given up, so each case needs its own.
    CrashReloadPolicy policy;
    for (const auto& step : steps) EXPECT_EQ(policy.on_crash(start + step.at), step.delay) << name << " at " << step.at.count();
  }
}

TEST(RenderPolicy, OnlySoftwareRenderersLoseAcceleratedCompositing) {
  // The name may stand anywhere and in any case, so llvmpipe is also found behind zink. "LLVM"
  // alone is not enough: the Radeon row mentions it as a mere component and keeps the default.
  const std::pair<std::string_view, AccelerationPolicy> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", AccelerationPolicy::never},
      {"softpipe", AccelerationPolicy::never},
      {"Software Rasterizer", AccelerationPolicy::never},
      {"swrast", AccelerationPolicy::never},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", AccelerationPolicy::never},
      {"LLVMPIPE", AccelerationPolicy::never},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", AccelerationPolicy::platform_default},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", AccelerationPolicy::platform_default},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", AccelerationPolicy::platform_default},
      {"virgl (Intel(R) UHD Graphics 620)", AccelerationPolicy::platform_default},
      {"", AccelerationPolicy::platform_default},
  };
  for (const auto& [renderer, expected] : cases)
    EXPECT_EQ(acceleration_policy_for_renderer(renderer), expected) << renderer;
}

}  // namespace
}  // namespace quorvin::platform

namespace quorvin::platform {
namespace {

// Saving a received direct transfer is the one download a page may start.
TEST(PageDownloads, OnlyAnAppOriginBlobOfTheMainWindowIsTaken) {
  struct Case {
    const char* window;
    const char* page;
    const char* download;
    bool allowed;
  };
  // Window, page and blob must all fit. The blob's origin is compared as a whole, so
  // "localhost.evil" and "localhost:8080" fail although both begin like the app's own. Without the
  // blob: scheme even the app's own page is refused.
  const Case cases[] = {
      {"main", "quorvin://localhost/index.html", "blob:quorvin://localhost/5f0c2d8e-1b9a-4e5e-9c1d-3f2a7b6c8d90", true},
      {"message-notifications", "quorvin://localhost/popup.html", "blob:quorvin://localhost/5f0c", false},
      {"main", "https://evil.example/", "blob:quorvin://localhost/5f0c", false},
      {"main", "quorvin://localhost/index.html", "blob:https://evil.example/5f0c", false},
      {"main", "quorvin://localhost/index.html", "blob:quorvin://localhost.evil/5f0c", false},
      {"main", "quorvin://localhost/index.html", "blob:quorvin://localhost:8080/5f0c", false},
      {"main", "quorvin://localhost/index.html", "https://quorvin.invalid/setup.deb", false},
      {"main", "quorvin://localhost/index.html", "quorvin://localhost/index.html", false},
      {"main", "quorvin://localhost/index.html", "data:text/plain,hi", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_download_allowed(c.window, c.page, c.download), c.allowed) << c.window << " " << c.download;
}

// The save dialog of a page's download suggests only a plain name; anything else, "download".
TEST(PageDownloads, TheSuggestedNameIsAPlainFileName) {
  struct Case {
    const char* suggested;
    std::string shown;
  } cases[] = {
      {"报告 2024.pdf", "报告 2024.pdf"},
      {".config", ".config"},
      {nullptr, "download"},
      {"", "download"},
      {"../../.bashrc", "download"},
      {"a/b.txt", "download"},
      {"..", "download"},
      {"invoice\u202Efdp.exe", "download"},
      {"\u2066secret\u2069.txt", "download"},
      {"line\nbreak.txt", "download"},
      {"name.", "download"},
      {"con.txt", "download"},
      {"\xff\xfe.txt", "download"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_suggested_name(c.suggested), c.shown) << (c.suggested ? c.suggested : "(none)");
}

}  // namespace
}  // namespace quorvin::platform
