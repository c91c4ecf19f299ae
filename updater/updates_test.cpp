/*
 * Checks the updater from its JSON records up to the assets it serves, against real files in a new
 * directory under /tmp for each fixture test. A typical test lays out bundles and a state.json,
 * runs the start-up step, then compares the resulting memory state with the file on disk. Serving
 * tests go one step further and send URLs through the started state, where an empty result means
 * the built-in interface is used and a 404 is still an answer. Failures come from the operating
 * system itself: directories in place of files, file-size limits, links, pipes and file modes.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "updater/asset_paths.hpp"
#include "updater/fs_util.hpp"
#include "updater/update_records.hpp"
#include "updater/updates.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;
using quorvin::testing::read_text;
using quorvin::testing::write_text;

// Compared byte for byte with what write_json gives for a default DiskState, so key order and the
// lack of spaces matter as much as the values.
constexpr std::string_view default_state_json =
    R"({"current":null,"previous":null,"staged":null,"pending":false,"stagedSha256":null,"failed":[]})";

// Looks at one directory level and matches the start of the name, so ".tmpAbc123" counts but
// "a.tmp" does not. The directory must exist, because this form of directory_iterator throws when
// it cannot open it.
std::vector<std::string> temp_files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.rfind(".tmp", 0) == 0) names.push_back(name);
  }
  return names;
}

// Fixture that gives each test its own application data directory. Tests prepare files with
// make_bundle and write_state first and call start() afterwards, since start-up reads what is on
// disk at that moment. start() may be called again in the same test to imitate another run over
// the same tree.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quorvin-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_app_data = pattern;
    // Only the path is set here. The directories are left out on purpose of the set-up, so a test
    // can observe start-up creating them.
    m_root = m_app_data / "updates" / "production";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    std::error_code ignored;
    fs::remove_all(m_app_data, ignored);
  }

  // A complete bundle of `version` under R/versions; `release` overrides release.json.
  fs::path make_bundle(std::string_view version, std::optional<std::string> release = std::nullopt) {
    auto dir = m_root / "versions" / std::string(version);
    // The default record carries the unknown key "extra", so every test that uses it also relies
    // on unknown keys in release.json being accepted.
    write_text(dir / "release.json",
               release.value_or(R"({"schemaVersion":1,"resVersion":")" + std::string(version) + R"(","extra":[1]})"));
    write_text(dir / "index.html", "<html>" + std::string(version) + "</html>");
    return dir;
  }

  // Takes raw text and not a DiskState, so tests can store malformed or incomplete records.
  void write_state(std::string_view json) { write_text(m_root / "state.json", json); }

  // Runs start-up and returns a copy of the state it settled on. It also requires state.json to
  // equal the serialized memory state, so a short input such as
  // {"current":"26.3.0","pending":false} must have been rewritten with its full set of keys. Tests
  // where saving is meant to fail therefore call init_updates_in directly.
  DiskState start() {
    auto state = init_updates_in(m_app_data);
    // EXPECT is used because ASSERT macros need a function returning void. The early return on the
    // next line stops the failed result from being dereferenced.
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.message());
    if (!state.ok()) return {};
    m_state = *state;
    auto guard = m_state->inner().lock();
    EXPECT_FALSE((**guard.value()).manifest.has_value());
    DiskState memory = (**guard.value()).state;
    EXPECT_EQ(read_text(m_root / "state.json"), write_json(memory)) << "memory and state.json differ";
    return memory;
  }

  fs::path m_app_data;
  fs::path m_root;
  // Null until start() succeeds, then replaced by each later successful start.
  std::shared_ptr<UpdaterState> m_state;
};

// ---- records ----

TEST(UpdateRecords, DiskStateReading) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // "pending" is the one key a record cannot omit. Null is accepted for "current" but not for
  // "failed". Key matching is case-sensitive: "Current":5 passes as an unknown key, while the
  // number would be rejected under "current".
  const Case cases[] = {
      {"pending alone is complete", R"({"pending":false})", true},
      {"whitespace around", " \n{\"pending\":true}\t", true},
      {"null texts", R"({"pending":false,"current":null})", true},
      {"unknown keys skipped", R"({"pending":false,"x":{"y":[1,2]},"Current":5})", true},
      {"pending missing", R"({"current":"26.3.0"})", false},
      {"failed null", R"({"pending":false,"failed":null})", false},
      {"failed holds a number", R"({"pending":false,"failed":[1]})", false},
      {"pending as text", R"({"pending":"false"})", false},
      {"current as number", R"({"pending":false,"current":1})", false},
      {"duplicate key", R"({"pending":false,"pending":false})", false},
      {"trailing text", R"({"pending":false} x)", false},
      {"not an object", R"([{"pending":false}])", false},
      {"not UTF-8", "{\"pending\":false,\"current\":\"\xff\"}", false},
      {"byte order mark", "\xEF\xBB\xBF{\"pending\":false}", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto read = read_disk_state(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.name;
    if (read.ok()) {
      // No accepted row gives "current" a text value, so this holds for the explicit null, the
      // missing key and the differently cased key alike.
      EXPECT_FALSE(read->current.has_value()) << c.name;
    } else {
      EXPECT_FALSE(read.message().empty()) << c.name;
    }
  }
  auto nested_duplicate = read_disk_state(R"({"pending":false,"x":{"a":1,"a":2}})");
  EXPECT_FALSE(nested_duplicate.ok()) << "a duplicate key inside a skipped value is still an error";
  // Duplicates are judged per object: the same key in two neighbouring objects is no conflict.
  auto same_key_in_siblings = read_disk_state(R"({"pending":false,"x":[{"a":1},{"a":2}]})");
  EXPECT_TRUE(same_key_in_siblings.ok());
}

TEST(UpdateRecords, DiskStateWrittenCompactInOrder) {
  DiskState applied;
  applied.current = "26.3.0";
  applied.pending = true;
  EXPECT_EQ(write_json(applied),
            R"({"current":"26.3.0","previous":null,"staged":null,"pending":true,"stagedSha256":null,"failed":[]})");
  EXPECT_EQ(write_json(DiskState{}), default_state_json);

  // The repeated "1.0.0" shows that failed versions keep their order and duplicates through a
  // write and a read. The last entry mixes a quote, which must be escaped, with characters outside
  // ASCII, which must not be.
  DiskState full{"1.2.3", "1.2.2", "1.3.0", false, "ab", {"1.0.0", "1.0.0", "引\"号"}};
  auto round_trip = read_disk_state(write_json(full));
  ASSERT_TRUE(round_trip.ok());
  EXPECT_EQ(*round_trip, full);
  EXPECT_NE(write_json(full).find("引\\\"号"), std::string::npos) << "UTF-8 written as is";
}

TEST(UpdateRecords, ManifestReadingAndWriting) {
  // The input order differs from the output order on purpose: "native" comes before "desktop"
  // here, yet the resources are written sorted by name. Unknown keys vanish, absent optional
  // fields come back as empty values, and the upper-case digest keeps its case. The size
  // 18446744073709551615 is the largest unsigned 64-bit value, which a detour through a double
  // would alter.
  auto manifest = read_manifest(R"({"notes_x":1,"resVersion":"26.3.0","schemaVersion":1,"resources":{
      "native":{"url":"https://u/n.zip","sha256":"AB","size":7},
      "desktop":{"url":"https://u/d.zip","sha256":"cd","size":18446744073709551615,"other":true}}})");
  ASSERT_TRUE(manifest.ok()) << manifest.message();
  EXPECT_EQ(
      write_json(*manifest),
      R"({"schemaVersion":1,"resVersion":"26.3.0","resources":{)"
      R"("desktop":{"url":"https://u/d.zip","sha256":"cd","size":18446744073709551615,"appVersion":"","format":""},)"
      R"("native":{"url":"https://u/n.zip","sha256":"AB","size":7,"appVersion":"","format":""}},)"
      R"("installers":{},"notes":""})");

  // Sizes must be written as plain non-negative integers, so 1e3 fails although it equals 1000.
  // The schema version must fit 32 bits: 4294967296 fails here and 4294967295 is accepted below.
  // "installers" and "notes" may be left out, but an explicit null is an error.
  const char* rejected[] = {
      R"({"schemaVersion":1,"resVersion":"1.0.0","resVersion":"1.0.1","resources":{}})",
      R"({"schemaVersion":1,"resVersion":"1.0.0"})",
      R"({"schemaVersion":1,"resVersion":"1.0.0","resources":{"d":{"url":"u","sha256":"s","size":1.5}}})",
      R"({"schemaVersion":1,"resVersion":"1.0.0","resources":{"d":{"url":"u","sha256":"s","size":-1}}})",
      R"({"schemaVersion":1,"resVersion":"1.0.0","resources":{"d":{"url":"u","sha256":"s","size":"12"}}})",
      R"({"schemaVersion":1,"resVersion":"1.0.0","resources":{"d":{"url":"u","sha256":"s","size":1e3}}})",
      R"({"schemaVersion":4294967296,"resVersion":"1.0.0","resources":{}})",
      R"({"schemaVersion":1,"resVersion":"1.0.0","resources":{},"installers":null})",
      R"({"schemaVersion":1,"resVersion":"1.0.0","resources":{},"notes":null})",
      R"({"schemaVersion":1,"resVersion":null,"resources":{}})",
  };
  for (const char* text : rejected) EXPECT_FALSE(read_manifest(text).ok()) << text;
  EXPECT_TRUE(read_manifest(R"({"schemaVersion":4294967295,"resVersion":"1.0.0","resources":{}})").ok());
}

TEST(UpdateRecords, StatusAndProgress) {
  // With no current bundle the status reports the built-in resource version, 26.2.15. With one, as
  // in the second status, it reports that bundle's version. The versions, environment and platform
  // are spelled out here, so a change to them in the program needs the same change in these
  // strings.
  EXPECT_EQ(write_json(make_update_status(DiskState{})),
            R"({"appVersion":"0.2.7","resVersion":"26.2.15","stagedVersion":null,"failedVersions":[],)"
            R"("environment":"production","platform":"linux-x86_64"})");
  DiskState state{"26.3.0", std::nullopt, "26.4.0", false, "aa", {"26.2.20"}};
  EXPECT_EQ(write_json(make_update_status(state)),
            R"({"appVersion":"0.2.7","resVersion":"26.3.0","stagedVersion":"26.4.0","failedVersions":["26.2.20"],)"
            R"("environment":"production","platform":"linux-x86_64"})");
  EXPECT_EQ(write_json(UpdateProgress{"downloading", 65536, 1048576}),
            R"({"phase":"downloading","downloadedBytes":65536,"totalBytes":1048576})");
}

// ---- versions ----

TEST(Versions, ParseVersion) {
  constexpr std::string_view prerelease = "不支持预发布版本格式";
  struct Case {
    const char* text;
    std::optional<Version> version;
    bool prerelease_error;
  };
  // The special message is for well-formed versions with a pre-release or build part, so
  // "26.3.0+build.5" gets it too. "26.3.0-" and "26.3.0-01" are malformed, the latter by its
  // leading zero, and get an ordinary error. Each number must fit 64 bits: 18446744073709551615
  // passes and one more does not.
  const Case cases[] = {
      {"26.2.15", Version{26, 2, 15}, false},
      {"0.0.0", Version{0, 0, 0}, false},
      {"18446744073709551615.0.1", Version{18446744073709551615ull, 0, 1}, false},
      {"26.3.0+build.5", std::nullopt, true},
      {"26.3.0-beta.1", std::nullopt, true},
      {"26.3.0-rc.1+b", std::nullopt, true},
      {"026.3.0", std::nullopt, false},
      {"v26.3.0", std::nullopt, false},
      {"26.3", std::nullopt, false},
      {"26.3.0.1", std::nullopt, false},
      {"26.3.0-", std::nullopt, false},
      {"26.3.0-01", std::nullopt, false},
      {"26.3.0+", std::nullopt, false},
      {" 26.3.0", std::nullopt, false},
      {"18446744073709551616.0.0", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text);
    // Fatal, because the branches below dereference the parsed value or the expected one.
    ASSERT_EQ(parsed.ok(), c.version.has_value()) << c.text;
    if (parsed.ok()) {
      EXPECT_EQ(*parsed, *c.version) << c.text;
      EXPECT_EQ(parsed->to_string(), c.text);
    } else if (c.prerelease_error) {
      EXPECT_EQ(parsed.message(), prerelease) << c.text;
    } else {
      EXPECT_NE(parsed.message(), prerelease) << c.text;
      EXPECT_FALSE(parsed.message().empty()) << c.text;
    }
  }
  // Compared as text, "26.10.0" would sort before "26.2.15" because '1' is less than '2'.
  EXPECT_LT(*parse_version("26.2.15"), *parse_version("26.10.0")) << "numeric, not textual order";
  EXPECT_LT(*parse_version("9.99.99"), *parse_version("10.0.0"));
}

// ---- start-up ----

TEST_F(UpdaterTest, FirstStartCreatesTreeAndDefaultState) {
  auto state = start();
  EXPECT_EQ(state, DiskState{});
  EXPECT_EQ(read_text(m_root / "state.json"), default_state_json);
  struct stat info {};
  ASSERT_EQ(::stat((m_root / "versions").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: access for
  // the owner and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((m_app_data / "updates").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(temp_files_in(m_root).empty());
}

TEST_F(UpdaterTest, UnreadableRecordReplacedByDefault) {
  // The bundle exists in every round, so the empty state that results comes from the bad record
  // and not from a missing bundle. The second text is valid JSON but lacks "pending", which makes
  // the whole record unreadable, including its "current".
  for (const char* text : {"garbage", R"({"current":"26.3.0"})", "\xff\xfe", R"({"pending":false,"failed":null})"}) {
    make_bundle("26.3.0");
    write_state(text);
    EXPECT_EQ(start(), DiskState{}) << text;
    EXPECT_EQ(read_text(m_root / "state.json"), default_state_json) << text;
  }
}

TEST_F(UpdaterTest, StateFileThatCannotBeReadAbortsStart) {
  // A directory at this path gives a read error, EISDIR, and not bad content. Bad content is
  // replaced by defaults, whereas a failed read must stop the start and leave the path alone.
  fs::create_directories(m_root / "state.json");
  auto state = init_updates_in(m_app_data);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.message(), os_error_text(EISDIR));
}

TEST_F(UpdaterTest, TreeThatCannotBeCreatedAbortsStart) {
  // A regular file blocks creation of the tree for any account, root included, which permissions
  // would not do.
  write_text(m_app_data / "updates", "a file where a directory belongs");
  EXPECT_FALSE(init_updates_in(m_app_data).ok());
}

TEST_F(UpdaterTest, PendingApplyIsRolledBack) {
  make_bundle("26.3.0");
  make_bundle("26.2.20");
  // "pending" still set at start means the apply was never confirmed. The previous version becomes
  // current, 26.3.0 is added after the existing failed entry, and both "previous" and the flag are
  // cleared.
  write_state(R"({"current":"26.3.0","previous":"26.2.20","staged":null,"pending":true,"failed":["26.1.0"]})");
  auto state = start();
  EXPECT_EQ(state, (DiskState{"26.2.20", std::nullopt, std::nullopt, false, std::nullopt, {"26.1.0", "26.3.0"}}));
}

TEST_F(UpdaterTest, RollbackTargetBelowBuiltinIsDropped) {
  make_bundle("26.3.0");
  make_bundle("26.2.14");
  // The rollback target 26.2.14 is older than the built-in 26.2.15, so no current version remains
  // although its bundle is on disk. 26.3.0 is still recorded as failed.
  write_state(R"({"current":"26.3.0","previous":"26.2.14","pending":true})");
  auto state = start();
  EXPECT_EQ(state, (DiskState{std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, {"26.3.0"}}));
}

TEST_F(UpdaterTest, CurrentKeptOnlyWhenServable) {
  struct Case {
    const char* name;
    const char* current;
    bool make;
    bool kept;
  };
  // A version equal to the built-in one is kept; the limit is inclusive. The pre-release and
  // prefixed rows do have a bundle, so they are dropped for their version text alone.
  const Case cases[] = {
      {"below built-in", "26.2.14", true, false},
      {"equal to built-in", "26.2.15", true, true},
      {"above built-in", "26.3.0", true, true},
      {"pre-release", "26.3.0-beta.1", true, false},
      {"prefixed", "v26.3.0", true, false},
      {"bundle missing", "26.4.0", false, false},
      {"path outside the tree", "../../../etc", false, false},
  };
  for (const auto& c : cases) {
    if (c.make) make_bundle(c.current);
    // No bundle is ever made for 26.2.16, yet it survives when "current" is kept: start-up does
    // not check the previous version then. When "current" is dropped, "previous" goes with it.
    write_state(std::string(R"({"current":")") + c.current + R"(","previous":"26.2.16","pending":false})");
    auto state = start();
    if (c.kept) {
      EXPECT_EQ(state.current, c.current) << c.name;
      EXPECT_EQ(state.previous, "26.2.16") << c.name;
    } else {
      EXPECT_FALSE(state.current) << c.name;
      EXPECT_FALSE(state.previous) << c.name;
    }
    if (c.make) {
      EXPECT_TRUE(fs::exists(m_root / "versions" / c.current)) << "bundles are not deleted";
    }
  }
}

TEST_F(UpdaterTest, StagedKeptOnlyWithDigestAndValidBundle) {
  make_bundle("26.4.0");
  // The bundle is present and complete, so the missing digest alone causes the staged version to
  // be cleared. The failed list must come through unchanged.
  write_state(R"({"staged":"26.4.0","stagedSha256":null,"pending":false,"failed":["26.3.9"]})");
  auto cleared = start();
  EXPECT_FALSE(cleared.staged);
  EXPECT_FALSE(cleared.staged_sha256);
  EXPECT_EQ(cleared.failed, std::vector<std::string>{"26.3.9"});

  write_state(R"({"staged":"26.1.0","stagedSha256":"ab12","pending":false})");
  make_bundle("26.1.0");
  auto kept = start();
  EXPECT_EQ(kept.staged, "26.1.0") << "staged is not compared with the built-in version at start";
  EXPECT_EQ(kept.staged_sha256, "ab12");

  write_state(R"({"staged":"26.5.0","stagedSha256":"ab12","pending":false})");
  EXPECT_FALSE(start().staged) << "no bundle on disk";
}

// ---- helpers ----

TEST_F(UpdaterTest, ValidateBundle) {
  auto ok = make_bundle("26.3.0");
  EXPECT_TRUE(validate_bundle(ok, "26.3.0").ok());

  // One message covers a wrong version, a wrong schema and an unusable index.html. Errors from
  // parsing release.json or reading it keep their own text, so the two groups can be told apart.
  constexpr std::string_view invalid = "资源包结构或兼容性无效";
  EXPECT_EQ(validate_bundle(ok, "26.3.1").message(), invalid);

  auto schema2 = make_bundle("1.0.2", R"({"schemaVersion":2,"resVersion":"1.0.2"})");
  EXPECT_EQ(validate_bundle(schema2, "1.0.2").message(), invalid);

  // A directory named index.html exists but is not a regular file, so a mere existence check would
  // not be enough.
  auto index_dir = make_bundle("1.0.3");
  fs::remove(index_dir / "index.html");
  fs::create_directories(index_dir / "index.html");
  EXPECT_EQ(validate_bundle(index_dir, "1.0.3").message(), invalid);

  auto no_index = make_bundle("1.0.4");
  fs::remove(no_index / "index.html");
  EXPECT_EQ(validate_bundle(no_index, "1.0.4").message(), invalid);

  auto not_json = make_bundle("1.0.5", "not json");
  auto failure = validate_bundle(not_json, "1.0.5");
  ASSERT_FALSE(failure.ok());
  EXPECT_NE(failure.message(), invalid) << "JSON errors keep their own text";

  auto missing_key = make_bundle("1.0.6", R"({"schemaVersion":1})");
  EXPECT_FALSE(validate_bundle(missing_key, "1.0.6").ok());

  // The missing release.json surfaces as the system's ENOENT text, unlike a missing index.html,
  // which gives the general message.
  auto no_release = m_root / "versions" / "1.0.7";
  write_text(no_release / "index.html", "x");
  EXPECT_EQ(validate_bundle(no_release, "1.0.7").message(), os_error_text(ENOENT));
}

TEST_F(UpdaterTest, FailedRenameLeavesTargetAndRemovesTemporary) {
  // Renaming a file onto a directory fails with EISDIR, after the temporary file has already been
  // written. The save must then delete that file and leave the target's contents in place.
  fs::create_directories(m_root / "state.json" / "keep");
  auto saved = save_disk_state(m_root, DiskState{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "failed to persist temporary file: " + os_error_text(EISDIR));
  EXPECT_TRUE(fs::exists(m_root / "state.json" / "keep"));
  EXPECT_TRUE(temp_files_in(m_root).empty());
}

TEST_F(UpdaterTest, LeftOversOfAnInterruptedRunAreRemovedAtStart) {
  // Leftovers are planted in the root, in versions and in installers, as files and as a directory,
  // because start-up has to clean all three places. The "notes" folder is neither a version nor
  // temporary, and it must survive.
  write_text(m_root / ".tmpAbc123", "half an archive");
  write_text(m_root / "versions" / ".tmpDef456" / "index.html", "half a bundle");
  write_text(m_root / "installers" / ".tmpGhi789", "half an installer");
  write_text(m_root / "versions" / "notes" / "keep.txt", "not a version");
  make_bundle("26.3.0");
  start();
  EXPECT_TRUE(temp_files_in(m_root).empty());
  EXPECT_TRUE(temp_files_in(m_root / "versions").empty());
  EXPECT_TRUE(temp_files_in(m_root / "installers").empty());
  EXPECT_TRUE(fs::exists(m_root / "versions" / "notes" / "keep.txt"));
  EXPECT_TRUE(fs::exists(m_root / "versions" / "26.3.0" / "index.html"));
}

// Runs `body` with writes of more than `bytes` bytes failing (EFBIG), as on a full disk.
template <class Body>
void with_file_size_limit(rlim_t bytes, Body body) {
  // The limit applies to the whole process, so body should write no files other than those under
  // test. It also has to return normally, since the old limit and signal handler are restored
  // after it.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write returns EFBIG, which the code under test can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old_limit;
  // Lowering just the soft limit lets an ordinary account raise it again afterwards; a lowered
  // hard limit could not be undone.
  tiny.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  body();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(UpdaterTest, AFullDiskNeverStopsTheStart) {
  // The file already holds what the start would write: nothing is written, the bundle stays.
  make_bundle("26.3.0");
  // This is exactly the text write_json would give, so there is nothing to save. With a limit of 0
  // bytes, an attempted write would fail and show up as a start warning.
  const std::string settled =
      R"({"current":"26.3.0","previous":null,"staged":null,"pending":false,"stagedSha256":null,"failed":[]})";
  write_state(settled);
  // Starts as an error, so the assertion below cannot pass unless the start really ran and
  // assigned its result.
  Result<std::shared_ptr<UpdaterState>> started = make_error("not run");
  with_file_size_limit(0, [&] { started = init_updates_in(m_app_data); });
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(read_text(m_root / "state.json"), settled);
  EXPECT_FALSE(start_warning(**started).has_value());
  ASSERT_TRUE(serve_bundle_asset(**started, "quorvin://localhost/index.html").has_value());

  // A state that must change (an unconfirmed apply) and cannot be saved: the start goes on
  // with the built-in interface and a warning for the page; the file stays as it was.
  make_bundle("26.2.20");
  const std::string pending = R"({"current":"26.3.0","previous":"26.2.20","pending":true})";
  write_state(pending);
  with_file_size_limit(0, [&] { started = init_updates_in(m_app_data); });
  ASSERT_TRUE(started.ok()) << started.message();
  // Leaving the pending record untouched is what lets the later start, once there is room, find
  // the same unconfirmed apply and roll it back.
  EXPECT_EQ(read_text(m_root / "state.json"), pending);
  EXPECT_TRUE(temp_files_in(m_root).empty());
  auto warning = start_warning(**started);
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->find(os_error_text(EFBIG)), std::string::npos) << *warning;
  // Both bundles are on disk, yet neither is used: the rollback was not saved, so start-up falls
  // back to the built-in interface.
  EXPECT_FALSE(serve_bundle_asset(**started, "quorvin://localhost/index.html").has_value()) << "built-in served";

  // With room again, the next start rolls back and saves as usual.
  auto state = start();
  EXPECT_EQ(state.current, "26.2.20");
  EXPECT_FALSE(start_warning(*m_state).has_value());
}

TEST_F(UpdaterTest, FailedSaveLeavesFileAndMemoryAsBefore) {
  make_bundle("26.3.0");
  write_state(R"({"current":"26.3.0","previous":null,"pending":true})");
  fs::create_directories(m_root / "versions");
  const std::string before = read_text(m_root / "state.json");

  // Built by hand and not through start(), because start-up would resolve the pending flag before
  // rollback_update could be tested.
  UpdaterInner inner{.root = m_root, .state = *read_disk_state(before), .manifest = std::nullopt};
  const DiskState memory_before = inner.state;

  // A file-size limit makes the write fail even for root; the signal it raises is ignored.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old_limit;
  // Eight bytes is less than the record, so the write can begin and then fail, which leaves a
  // partial temporary file for the save to remove.
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto rolled_back = rollback_update(inner);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(rolled_back.ok());
  EXPECT_EQ(rolled_back.message(), os_error_text(EFBIG));
  // Memory may change only after the save succeeds; otherwise the running program and the next
  // start would disagree about the current version.
  EXPECT_EQ(inner.state, memory_before);
  EXPECT_EQ(read_text(m_root / "state.json"), before);
  EXPECT_TRUE(temp_files_in(m_root).empty());

  // The same object is used again to show that the failed attempt did no lasting harm. With no
  // previous version, the rollback ends with no current one and 26.3.0 in the failed list.
  ASSERT_TRUE(rollback_update(inner).ok());
  EXPECT_EQ(inner.state, (DiskState{std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, {"26.3.0"}}));
  EXPECT_EQ(read_text(m_root / "state.json"), write_json(inner.state));
}

// ---- serving ----

class ServeTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    auto bundle = make_bundle("26.3.0");
    write_text(bundle / "assets" / "app.js", "console.log(1)");
    write_text(bundle / "a b.png", "PNG");
    write_text(bundle / "C:" / "Windows" / "win.ini", "drive");
    write_text(bundle / "empty.css", "");
    write_text(bundle / "data.unknownext", "?");
    write_text(bundle / ".hidden", "dot file");
    write_text(bundle / "LOUD.SVG", "<svg/>");
    write_text(m_root / "versions" / "state.json", "outside the bundle");
    write_state(R"({"current":"26.3.0","pending":false})");
    start();
    ASSERT_TRUE(m_state);
  }
  // Passes the path on unencoded and unchecked, so a test controls the exact escapes in the URL.
  // An empty result means the built-in interface should answer.
  std::optional<BundleAsset> serve(std::string_view path) {
    return serve_bundle_asset(*m_state, "quorvin://localhost" + std::string(path));
  }
};

std::string body_text(const BundleAsset& asset) { return std::string(asset.body.begin(), asset.body.end()); }

TEST_F(ServeTest, RequestTable) {
  const std::string index = "<html>26.3.0</html>";
  struct Case {
    const char* path;
    std::string body;
    const char* type;
    int status;
  };
  // Dot segments are resolved while the URL is parsed, even when written %2E%2e. An encoded slash
  // does not split segments there, so "/%2e%2e%2fstate.json" reaches the file lookup as
  // "../state.json" and gets 404. Missing names without an extension are page routes and give
  // index.html, as does "/.missing", whose leading dot starts no extension; "/assets/missing.js"
  // has one and gives 404. An empty file also gives 404 but keeps its own type, text/css.
  const Case cases[] = {
      {"/", index, "text/html", 200},
      {"", index, "text/html", 200},
      {"/index.html", index, "text/html", 200},
      {"//index.html", index, "text/html", 200},
      {"/index.html?v=2", index, "text/html", 200},
      {"/index.html#top", index, "text/html", 200},
      {"/assets/app.js", "console.log(1)", "text/javascript", 200},
      {"/assets/./app.js", "console.log(1)", "text/javascript", 200},
      {"/x/../assets/app.js", "console.log(1)", "text/javascript", 200},
      {"/assets/%2E%2e/assets/app.js", "console.log(1)", "text/javascript", 200},
      {"/assets/missing.js", "", "text/plain", 404},
      {"/settings/profile", index, "text/html", 200},
      {"/chat/123", index, "text/html", 200},
      {"/assets", index, "text/html", 200},
      {"/assets/", index, "text/html", 200},
      {"/a%20b.png", "PNG", "image/png", 200},
      {"/%2e%2e%2fstate.json", "", "text/plain", 404},
      {"/..%5Cstate.json", "", "text/plain", 404},
      {"/assets%5Capp.js", "", "text/plain", 404},
      {"/C:/Windows/win.ini", "", "text/plain", 404},
      {"/%2e%2fassets%2fapp.js", "", "text/plain", 404},
      {"/assets/app.js%00.png", "", "text/plain", 404},
      {"/empty.css", "", "text/css", 404},
      {"/data.unknownext", "?", "application/octet-stream", 200},
      {"/.hidden", "dot file", "application/octet-stream", 200},
      {"/.missing", index, "text/html", 200},
      {"/LOUD.SVG", "<svg/>", "image/svg+xml", 200},
      {"/release.json", R"({"schemaVersion":1,"resVersion":"26.3.0","extra":[1]})", "application/json", 200},
  };
  for (const auto& c : cases) {
    auto asset = serve(c.path);
    // A refusal still has a value. Were it empty, the built-in interface would answer in place of
    // the 404.
    ASSERT_TRUE(asset.has_value()) << c.path;
    EXPECT_EQ(body_text(*asset), c.body) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
    EXPECT_EQ(asset->status, c.status) << c.path;
  }
}

TEST_F(ServeTest, BuiltInServedWhenNoBundleCanBeUsed) {
  EXPECT_FALSE(serve_bundle_asset(*m_state, "not a url").has_value());
  EXPECT_FALSE(serve_bundle_asset(*m_state, "/index.html").has_value());
  EXPECT_FALSE(serve("/%ff.js").has_value()) << "decoded path is not UTF-8";
  // Decodes to a name that is not in the bundle, so what counts is that a bundle answer exists at
  // all, unlike for the invalid byte %ff above.
  EXPECT_TRUE(serve("/%e5%BC%95.js").has_value()) << "UTF-8 is fine";

  auto copy = *m_state;  // copies share the state
  {
    // The inner block releases the guard before serve() needs the same state.
    auto guard = copy.inner().lock();
    (**guard.value()).state.current.reset();
  }
  EXPECT_FALSE(serve("/index.html").has_value());
}

TEST_F(ServeTest, LinksAreNeverFollowedAndUnreadableFilesAre404) {
  const auto bundle = m_root / "versions" / "26.3.0";
  const auto outside = m_app_data / "outside";
  write_text(outside / "secret.js", "the user's file");
  // A link target is resolved from the link's own folder, so this leads to versions/state.json,
  // which the fixture created. The link is therefore not broken, and the 404 comes from the
  // refusal to follow it.
  fs::create_symlink("../../state.json", bundle / "assets" / "relative.js");
  fs::create_symlink(outside / "secret.js", bundle / "assets" / "absolute.js");
  // Here the link is a folder in the middle of the path, so checking just the last path component
  // would not catch it.
  fs::create_symlink(outside, bundle / "linked");
  fs::create_symlink("/proc/self/environ", bundle / "environ.txt");
  // Opening a pipe for reading normally blocks until a writer appears, so serving must refuse it
  // without waiting.
  ASSERT_EQ(::mkfifo((bundle / "pipe.js").c_str(), 0600), 0);
  struct Case {
    const char* path;
    const char* type;
  };
  const Case refused[] = {
      {"/assets/relative.js", "text/plain"}, {"/assets/absolute.js", "text/plain"}, {"/linked/secret.js", "text/plain"},
      {"/environ.txt", "text/plain"},        {"/pipe.js", "text/plain"},
  };
  for (const auto& c : refused) {
    auto asset = serve(c.path);
    ASSERT_TRUE(asset.has_value()) << c.path;
    EXPECT_EQ(asset->status, 404) << c.path;
    EXPECT_TRUE(asset->body.empty()) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }

  // A page route falls back to index.html, which is a link now: 404, not the link's target.
  fs::rename(bundle / "index.html", bundle / "real-index.html");
  // The link stays inside the bundle and its target is a good page, yet it is refused as well: the
  // rule concerns links as such and not where they lead.
  fs::create_symlink("real-index.html", bundle / "index.html");
  auto route = serve("/chat/123");
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->status, 404);
  EXPECT_TRUE(route->body.empty());
  // The real page is put back because the child process below expects a 200 for it.
  fs::remove(bundle / "index.html");
  fs::rename(bundle / "real-index.html", bundle / "index.html");

  // A file the process may not read: 404 with the file's own content type. Run as an account
  // that the mode bars (root reads everything), with search rights on the folders above.
  write_text(bundle / "assets" / "locked.css", "body{}");
  fs::permissions(bundle / "assets" / "locked.css", fs::perms::none);
  // Walks from assets up to and including m_app_data and sets mode 0711 on each folder. mkdtemp
  // makes the top one private to its owner, so without this another account would fail on the
  // folders and never reach the locked file.
  for (auto dir = bundle / "assets"; dir != m_app_data.parent_path(); dir = dir.parent_path())
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Dropping root rights cannot be undone, so it happens in a child and the parent keeps its
  // rights for the tear-down.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Exit codes 2, 3 and 4 tell the parent which step failed, and _exit avoids running
    // the parent's exit handlers in the child.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto asset = serve("/assets/locked.css");
    if (!asset || asset->status != 404 || !asset->body.empty() || asset->content_type != "text/css") ::_exit(3);
    // A readable file in the same bundle must still give 200, which shows that the earlier 404
    // came from the file's mode and not from an unreachable folder.
    auto index = serve("/index.html");
    ::_exit(index && index->status == 200 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServeTest, PoisonedLockServesBuiltIn) {
  // Afterwards lock() returns an error and no guard. Serving treats that like having no bundle, so
  // the page still gets an answer from the built-in interface.
  m_state->inner().poison();
  EXPECT_FALSE(serve("/index.html").has_value());
  auto guard = m_state->inner().lock();
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.message(), "poisoned lock: another task failed inside");
}

TEST(UpdateTaskLockTest, OneTaskAtATime) {
  UpdateTaskLock lock;
  auto first = lock.try_lock();
  EXPECT_TRUE(first.owns_lock());
  // The second attempt returns at once without ownership and does not wait. Ownership ends with
  // unlock(), after which a new attempt succeeds.
  EXPECT_FALSE(lock.try_lock().owns_lock());
  first.unlock();
  EXPECT_TRUE(lock.try_lock().owns_lock());
}

TEST(AssetPaths, UrlPath) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"quorvin://localhost/a/b?q#f", "/a/b"},
      {"quorvin://localhost", ""},
      {"quorvin://localhost/a/..", "/"},
      {"quorvin://localhost/../../x", "/x"},
      {"quorvin://localhost/a%2F..%2Fb", "/a%2F..%2Fb"},
      {"http://host\\a\\..\\b", "/b"},
      {"http:///", std::nullopt},
      {"HTTPS://h:8080/x", "/x"},
      {"quorvin://h:port/x", std::nullopt},
      {"1http://h/x", std::nullopt},
      {"//h/x", std::nullopt},
      {"  quorvin://localhost/a\tb\n ", "/ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_path(c.uri), c.path) << c.uri;
  // %41 becomes "A", while the invalid "%zz" and the cut-off "%4" are copied through unchanged and
  // cause no error.
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
}

}  // namespace
}  // namespace quorvin::updater
