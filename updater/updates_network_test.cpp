// The update check, the bundle and installer downloads against the stand-in update server
// (HTTPS on 127.0.0.1 with a test CA). Started by updates_network.test.mjs, which passes the
// server's origin and the CA file in QUORVIN_TEST_UPDATE_ORIGIN and QUORVIN_TEST_UPDATE_CA.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/headless/headless.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/zip_writer.hpp"
#include "updater/update_commands.hpp"
#include "updater/updates.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;
using quorvin::testing::read_text;
using platform::Json;
using testing::ZipFixtureEntry;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    ADD_FAILURE() << name << " is not set: run this test through updates_network.test.mjs";
    return "";
  }
  return value;
}

const std::string& origin() {
  static const std::string value = env("QUORVIN_TEST_UPDATE_ORIGIN");
  return value;
}
const std::string& ca_file() {
  static const std::string value = env("QUORVIN_TEST_UPDATE_CA");
  return value;
}

// The stand-in's control API, through libcurl with the test CA.
Json control(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
  CURL* curl = curl_easy_init();
  std::string reply;
  std::string url = origin() + "/__control" + path;
  std::string payload = body ? body->dump() : "";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(status, 200) << method << " " << path << ": " << reply;
  return reply.empty() ? Json() : Json::parse(reply);
}

void route(Json spec) { control("PUT", "/routes", spec); }
std::vector<Json> requests() { return control("GET", "/requests")["requests"].get<std::vector<Json>>(); }

std::string sha256_of_file(const fs::path& path) {
  platform::Sha256 hash;
  hash.update(read_text(path));
  return platform::hex_lower(hash.finalize());
}

// Collects a channel's messages with the time each arrived.
struct Recorder : platform::Channel::Sink {
  std::mutex mutex;
  std::vector<std::pair<Json, std::chrono::steady_clock::time_point>> messages;
  void deliver(std::uint64_t, std::uint64_t, const Json& message) override {
    std::lock_guard lock(mutex);
    messages.emplace_back(message, std::chrono::steady_clock::now());
  }
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [message, at] : messages) out.push_back(message["phase"]);
    return out;
  }
};

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvin-update-net-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_root = m_dir / "data" / "updates" / "production";
    control("DELETE", "/routes");
    control("DELETE", "/requests");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  UpdaterConfig config() const {
    UpdaterConfig config;
    config.origin = origin();
    config.extra_ca_file = ca_file();
    config.wait_timeout = 1s;
    config.manifest_timeout = 4s;
    return config;
  }

  void start(std::optional<std::string> state_json = std::nullopt, std::optional<UpdaterConfig> with = std::nullopt) {
    if (state_json) {
      fs::create_directories(m_root);
      std::ofstream(m_root / "state.json") << *state_json;
    }
    auto state = init_updates_in(m_dir / "data", with.value_or(config()));
    ASSERT_TRUE(state) << state.message();
    m_state = *state;
  }

  // A bundle archive of `version` with extra entries; answers its path.
  fs::path bundle_zip(const std::string& version, std::vector<ZipFixtureEntry> extra = {}, bool with_release = true) {
    std::vector<ZipFixtureEntry> entries;
    if (with_release)
      entries.push_back({.name = "release.json", .data = R"({"schemaVersion":1,"resVersion":")" + version + "\"}"});
    entries.push_back({.name = "index.html", .data = "<html>" + version + "</html>"});
    for (auto& entry : extra) entries.push_back(std::move(entry));
    auto path = m_dir / ("bundle-" + std::to_string(m_archives++) + ".zip");
    testing::write_zip_fixture(path, entries);
    return path;
  }

  static Json artifact(const std::string& url, const std::string& sha256, std::uint64_t size) {
    return Json{{"url", url}, {"sha256", sha256}, {"size", size}};
  }

  // Serves `archive` as the desktop bundle of `version` (declared with `size_delta` added).
  void offer_bundle(const std::string& version, const fs::path& archive, long size_delta = 0, Json installers = Json::object()) {
    auto size = static_cast<long>(fs::file_size(archive)) + size_delta;
    route({{"path", "/files/bundle.zip"}, {"file", archive.string()}});
    Json manifest{{"schemaVersion", 1},
                  {"resVersion", version},
                  {"resources", {{"desktop", artifact(origin() + "/files/bundle.zip", sha256_of_file(archive), size)}}},
                  {"installers", installers}};
    route({{"path", "/updates/latest.json"}, {"body", manifest.dump()}});
  }

  Result<void> download(Recorder* recorder = nullptr) {
    auto sink = std::make_shared<Recorder>();
    platform::Channel channel(1, sink);
    auto done = update_download_job(*m_state, channel);
    if (recorder) {
      std::lock_guard lock(sink->mutex);
      recorder->messages = sink->messages;
    }
    return done;
  }

  DiskState memory() {
    auto guard = m_state->inner().lock();
    return (**guard.value()).state;
  }
  bool has_manifest() {
    auto guard = m_state->inner().lock();
    return (**guard.value()).manifest.has_value();
  }

  std::vector<fs::path> temporaries() {
    std::vector<fs::path> found;
    for (const auto& dir : {m_root, m_root / "versions", m_root / "installers"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().filename().string().starts_with(".tmp")) found.push_back(entry.path());
    }
    return found;
  }

  fs::path m_dir;
  fs::path m_root;
  int m_archives = 0;
  std::shared_ptr<UpdaterState> m_state;
};

std::string manifest_text(const std::string& notes = "") {
  return Json{{"schemaVersion", 1},
              {"resVersion", "26.3.0"},
              {"resources", {{"desktop", {{"url", "https://127.0.0.1/b.zip"}, {"sha256", std::string(64, 'a')}, {"size", 1}}}}},
              {"notes", notes}}
      .dump();
}

// ---- update_check ----

TEST_F(NetworkTest, ManifestSizeLimitIsExactlyOneMebibyte) {
  start();
  std::string base = manifest_text();
  std::string exact = manifest_text(std::string(1'048'576 - base.size(), 'n'));
  ASSERT_EQ(exact.size(), 1'048'576u);
  route({{"path", "/updates/latest.json"}, {"body", exact}});
  auto accepted = update_check_job(*m_state);
  ASSERT_TRUE(accepted) << accepted.message();
  EXPECT_EQ(accepted->notes.size(), 1'048'576 - base.size());

  route({{"path", "/updates/latest.json"}, {"body", exact + " "}});
  auto refused = update_check_job(*m_state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "更新清单过大");
  EXPECT_FALSE(has_manifest());
}

TEST_F(NetworkTest, BadManifestsAreRefusedAndNoneIsKept) {
  start();
  auto with_artifact = [](Json artifact) {
    return Json{{"schemaVersion", 1}, {"resVersion", "26.3.0"}, {"resources", {{"desktop", artifact}}}}.dump();
  };
  const std::string good_sha(64, 'a');
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // empty: any text
  };
  const std::vector<Case> cases = {
      {"not JSON", "<html>", ""},
      {"a duplicate key", R"({"schemaVersion":1,"resVersion":"26.3.0","resVersion":"26.3.1","resources":{}})", ""},
      {"a wrong type", R"({"schemaVersion":"1","resVersion":"26.3.0","resources":{}})", ""},
      {"schema 2", R"({"schemaVersion":2,"resVersion":"26.3.0","resources":{}})", "更新清单格式不匹配"},
      {"a pre-release version", R"({"schemaVersion":1,"resVersion":"26.3.0-beta","resources":{}})", "不支持预发布版本格式"},
      {"size 0", with_artifact({{"url", "https://127.0.0.1/b.zip"}, {"sha256", good_sha}, {"size", 0}}), "更新产物大小或校验信息无效"},
      {"a short digest", with_artifact({{"url", "https://127.0.0.1/b.zip"}, {"sha256", std::string(63, 'a')}, {"size", 1}}), "更新产物大小或校验信息无效"},
      {"a digest with g", with_artifact({{"url", "https://127.0.0.1/b.zip"}, {"sha256", std::string(63, 'a') + "g"}, {"size", 1}}), "更新产物大小或校验信息无效"},
      {"an http address", with_artifact({{"url", "http://127.0.0.1/b.zip"}, {"sha256", good_sha}, {"size", 1}}), "更新地址协议无效"},
      {"user info", with_artifact({{"url", "https://u:p@127.0.0.1/b.zip"}, {"sha256", good_sha}, {"size", 1}}), "更新地址协议无效"},
      {"an unparsable address", with_artifact({{"url", "not a url"}, {"sha256", good_sha}, {"size", 1}}), ""},
      {"an installer without appVersion",
       Json{{"schemaVersion", 1}, {"resVersion", "26.3.0"}, {"resources", Json::object()},
            {"installers", {{"linux-x86_64", {{"url", "https://127.0.0.1/i.deb"}, {"sha256", good_sha}, {"size", 1}}}}}}
           .dump(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route({{"path", "/updates/latest.json"}, {"body", manifest_text()}});
    ASSERT_TRUE(update_check_job(*m_state));
    route({{"path", "/updates/latest.json"}, {"body", c.body}});
    auto refused = update_check_job(*m_state);
    ASSERT_FALSE(refused);
    if (!c.expected.empty()) {
      EXPECT_EQ(refused.message(), c.expected);
    }
    EXPECT_FALSE(has_manifest());
  }
}

TEST_F(NetworkTest, RedirectsUpToFourAreFollowedAndUnsafeOnesNeverRequested) {
  start();
  route({{"path", "/m"}, {"body", manifest_text()}});
  route({{"path", "/updates/latest.json"}, {"location", "/r1"}});
  route({{"path", "/r1"}, {"location", origin() + "/r2"}});
  route({{"path", "/r2"}, {"location", "r3"}});
  route({{"path", "/r3"}, {"location", "/m"}});
  auto four = update_check_job(*m_state);
  ASSERT_TRUE(four) << four.message();

  route({{"path", "/r3"}, {"location", "/r4"}});
  route({{"path", "/r4"}, {"location", "/m"}});
  auto five = update_check_job(*m_state);
  ASSERT_FALSE(five);
  EXPECT_NE(five.message().find("更新重定向不安全"), std::string::npos) << five.message();
  EXPECT_FALSE(has_manifest());

  const std::string port = origin().substr(origin().rfind(':') + 1);
  for (std::string target : {"http://127.0.0.1:" + port + "/m", "https://user:secret@127.0.0.1:" + port + "/m",
                             "https://user@127.0.0.1:" + port + "/m"}) {
    SCOPED_TRACE(target);
    control("DELETE", "/requests");
    route({{"path", "/updates/latest.json"}, {"location", target}});
    auto refused = update_check_job(*m_state);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("更新重定向不安全"), std::string::npos) << refused.message();
    EXPECT_EQ(refused.message().find("secret"), std::string::npos) << "the address is not shown";
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/updates/latest.json");
  }
}

TEST_F(NetworkTest, FailingStatusesKeepNoManifest) {
  start();
  for (int status : {404, 503}) {
    SCOPED_TRACE(status);
    route({{"path", "/updates/latest.json"}, {"body", manifest_text()}});
    ASSERT_TRUE(update_check_job(*m_state));
    route({{"path", "/updates/latest.json"}, {"status", status}, {"body", manifest_text()}});
    auto refused = update_check_job(*m_state);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find(std::to_string(status)), std::string::npos) << refused.message();
    EXPECT_FALSE(has_manifest());
    auto next = download();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.message(), "请先检查更新");
  }
}

TEST_F(NetworkTest, OnlyCacheControlIsSentAndArtifactsGetNoHeaderOfOurs) {
  start();
  offer_bundle("26.3.0", bundle_zip("26.3.0"));
  ASSERT_TRUE(update_check_job(*m_state));
  ASSERT_TRUE(download());
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  auto names = [](const Json& request) {
    std::vector<std::string> out;
    for (const auto& header : request["headers"]) out.push_back(header[0].get<std::string>() + ": " + header[1].get<std::string>());
    return out;
  };
  const std::string host = "host: " + origin().substr(std::string("https://").size());
  EXPECT_EQ(names(log[0]), (std::vector<std::string>{host, "cache-control: no-cache"}));
  EXPECT_EQ(log[1]["path"], "/files/bundle.zip");
  EXPECT_EQ(names(log[1]), (std::vector<std::string>{host}));
}

TEST_F(NetworkTest, EachWaitIsBoundedButASlowDripUnderTheLimitPasses) {
  start();
  route({{"path", "/updates/latest.json"}, {"body", manifest_text()}, {"stallMs", 2500}});
  auto stalled = update_check_job(*m_state);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.message().find("Timeout"), std::string::npos) << stalled.message();

  // The head arrives, then the body stalls.
  route({{"path", "/updates/latest.json"}, {"body", manifest_text()}, {"pauseAfterBytes", 0}, {"pauseMs", 2500}});
  auto paused = update_check_job(*m_state);
  ASSERT_FALSE(paused);
  EXPECT_NE(paused.message().find("Timeout"), std::string::npos) << paused.message();

  route({{"path", "/updates/latest.json"}, {"body", manifest_text()}, {"dripBytes", 40}, {"dripIntervalMs", 300}});
  auto dripped = update_check_job(*m_state);
  ASSERT_TRUE(dripped) << dripped.message();
}

TEST_F(NetworkTest, AnArtifactTrickleHasNoTotalLimitButEachSilenceIsBounded) {
  start();
  // A trickle that never stays silent for the 1 s wait lasts as long as it takes, here several
  // times that wait, with its progress on the way.
  auto archive = bundle_zip("26.3.0", {{.name = "padding.txt", .data = "p", .fill_count = 400}});
  offer_bundle("26.3.0", archive);
  route({{"path", "/files/bundle.zip"}, {"file", archive.string()}, {"dripBytes", 64}, {"dripIntervalMs", 250}});
  ASSERT_TRUE(update_check_job(*m_state));
  auto started = std::chrono::steady_clock::now();
  Recorder recorder;
  auto done = download(&recorder);
  ASSERT_TRUE(done) << done.message();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(memory().staged, "26.3.0");
  auto phases = recorder.phases();
  EXPECT_GE(std::count(phases.begin(), phases.end(), "downloading"), 10);

  // The same server silent after the first bytes fails the download and leaves nothing. The
  // client judges its speed over the last few seconds, so the silence outlasts the wait by that.
  auto again = bundle_zip("26.3.1", {{.name = "padding.txt", .data = "p", .fill_count = 400}});
  offer_bundle("26.3.1", again);
  route({{"path", "/files/bundle.zip"}, {"file", again.string()}, {"pauseAfterBytes", 100}, {"pauseMs", 15000}});
  ASSERT_TRUE(update_check_job(*m_state));
  started = std::chrono::steady_clock::now();
  auto failed = download();
  ASSERT_FALSE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "failed before the silence ended";
  EXPECT_NE(failed.message().find("Timeout"), std::string::npos) << failed.message();
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(NetworkTest, TwoConcurrentChecksOneRunsTheOtherIsRefused) {
  start();
  // The first check's request is held at the server (within the 1 s wait for a head) while the
  // second check runs once it has arrived there.
  route({{"path", "/updates/latest.json"}, {"body", manifest_text()}, {"stallMs", 700}});
  auto first = std::async(std::launch::async, [&] { return update_check_job(*m_state); });
  auto arrived = [&] {
    auto seen = requests();
    return std::any_of(seen.begin(), seen.end(), [](const Json& r) { return r["path"] == "/updates/latest.json"; });
  };
  for (auto end = std::chrono::steady_clock::now() + 10s; !arrived() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(arrived()) << "the first check never reached the server";
  auto second = update_check_job(*m_state);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "已有更新任务正在执行");
  EXPECT_TRUE(first.get());
}

TEST_F(NetworkTest, TheStagedVersionIsForgottenWhenTheDigestChanged) {
  fs::create_directories(m_root / "versions" / "26.3.0");
  std::ofstream(m_root / "versions" / "26.3.0" / "release.json") << R"({"schemaVersion":1,"resVersion":"26.3.0"})";
  std::ofstream(m_root / "versions" / "26.3.0" / "index.html") << "x";
  start(R"({"pending":false,"staged":"26.3.0","stagedSha256":")" + std::string(64, 'b') + "\"}");
  route({{"path", "/updates/latest.json"}, {"body", manifest_text()}});  // digest a…a
  ASSERT_TRUE(update_check_job(*m_state));
  EXPECT_EQ(memory().staged, std::nullopt);
  EXPECT_EQ(read_text(m_root / "state.json"),
            R"({"current":null,"previous":null,"staged":null,"pending":false,"stagedSha256":null,"failed":[]})");
}

TEST_F(NetworkTest, WithoutTheTestCaTheServerIsRefusedAndTheBuildCarriesNoExtraCa) {
  auto untrusted = config();
  untrusted.extra_ca_file.reset();
  start(std::nullopt, untrusted);
  route({{"path", "/updates/latest.json"}, {"body", manifest_text()}});
  auto refused = update_check_job(*m_state);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("certificate"), std::string::npos) << refused.message();
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(build_update_config().extra_ca_file.has_value());
  EXPECT_TRUE(build_update_config().origin.starts_with("https://"));
}

// ---- update_download ----

TEST_F(NetworkTest, ABundleIsDownloadedVerifiedUnpackedAndStagedWithProgress) {
  start();
  // Enough data that a paced body spans several progress intervals.
  auto archive = bundle_zip("26.3.0", {{.name = "assets/app.js", .data = "js", .fill_count = 60'000},
                                       {.name = "a/../b.txt", .data = "b"},
                                       {.name = "empty.css", .data = ""}});
  offer_bundle("26.3.0", archive);
  route({{"path", "/files/bundle.zip"}, {"file", archive.string()}, {"dripBytes", 8192}, {"dripIntervalMs", 40}});
  ASSERT_TRUE(update_check_job(*m_state));
  Recorder recorder;
  auto done = download(&recorder);
  ASSERT_TRUE(done) << done.message();

  auto phases = recorder.phases();
  ASSERT_GE(phases.size(), 6u);
  EXPECT_EQ(recorder.messages.front().first.dump(),
            R"({"phase":"downloading","downloadedBytes":0,"totalBytes":)" + std::to_string(fs::file_size(archive)) + "}");
  EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
            (std::vector<std::string>{"verifying", "extracting", "ready"}));
  for (std::size_t i = 0; i + 3 < phases.size(); ++i) EXPECT_EQ(phases[i], "downloading");
  for (std::size_t i = 2; i + 3 < recorder.messages.size(); ++i)
    EXPECT_GE(recorder.messages[i].second - recorder.messages[i - 1].second, 99ms) << "message " << i;
  EXPECT_EQ(recorder.messages.back().first["downloadedBytes"], fs::file_size(archive));

  DiskState state = memory();
  EXPECT_EQ(state.staged, "26.3.0");
  EXPECT_EQ(state.staged_sha256, sha256_of_file(archive));
  EXPECT_EQ(read_text(m_root / "versions" / "26.3.0" / "b.txt"), "b");
  EXPECT_EQ(fs::file_size(m_root / "versions" / "26.3.0" / "assets" / "app.js"), 60'002u);
  EXPECT_TRUE(temporaries().empty());

  // The staged version downloaded again is replaced by the new archive.
  auto again = bundle_zip("26.3.0", {{.name = "second.txt", .data = "2"}});
  offer_bundle("26.3.0", again);
  ASSERT_TRUE(update_check_job(*m_state));
  EXPECT_EQ(memory().staged, std::nullopt) << "a new digest under the same version";
  ASSERT_TRUE(download());
  EXPECT_EQ(memory().staged_sha256, sha256_of_file(again));
  EXPECT_TRUE(fs::exists(m_root / "versions" / "26.3.0" / "second.txt"));
  EXPECT_FALSE(fs::exists(m_root / "versions" / "26.3.0" / "b.txt"));
  EXPECT_EQ(read_text(m_root / "state.json"), write_json(memory()));
}

TEST_F(NetworkTest, ArchiveSizesAtTheLimitPassAndBodiesOffByOneFail) {
  start();
  // An archive of exactly 256 MiB: one large stored entry fills it up.
  const std::string release = R"({"schemaVersion":1,"resVersion":"26.3.0"})";
  const std::uint64_t target = 268'435'456;
  const std::uint64_t fixed = testing::zip_entry_overhead(12) + release.size() + testing::zip_entry_overhead(10) + 4 +
                              testing::zip_entry_overhead(7) + testing::zip_end_record_size;
  auto big = m_dir / "big.zip";
  testing::write_zip_fixture(big, {{.name = "release.json", .data = release},
                                   {.name = "index.html", .data = "<h/>"},
                                   {.name = "big.bin", .fill_count = target - fixed}});
  ASSERT_EQ(fs::file_size(big), target);
  offer_bundle("26.3.0", big);
  ASSERT_TRUE(update_check_job(*m_state));
  auto done = download();
  ASSERT_TRUE(done) << done.message();
  fs::remove_all(m_root / "versions" / "26.3.0");

  // One byte more is refused before any request.
  offer_bundle("26.3.1", big, 1);
  ASSERT_TRUE(update_check_job(*m_state));
  control("DELETE", "/requests");
  auto too_big = download();
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.message(), "资源包大小或校验信息无效");
  EXPECT_TRUE(requests().empty());

  auto small = bundle_zip("26.3.1");
  offer_bundle("26.3.1", small, -1);
  ASSERT_TRUE(update_check_job(*m_state));
  auto longer = download();
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.message(), "下载体积超过清单声明");

  offer_bundle("26.3.1", small, 1);
  ASSERT_TRUE(update_check_job(*m_state));
  Recorder recorder;
  auto shorter = download(&recorder);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.message(), "资源包 SHA-256 校验失败");
  EXPECT_EQ(recorder.phases().back(), "verifying");
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(memory().staged, std::nullopt);
}

TEST_F(NetworkTest, HostileArchivesAreRefusedAndLeaveNothingBehind) {
  start();
  struct Case {
    const char* name;
    std::vector<ZipFixtureEntry> extra;
    std::string expected;
    bool with_release = true;
  };
  std::vector<Case> cases = {
      {"../x", {{.name = "../x", .data = "x"}}, "资源包路径越界"},
      {"/x", {{.name = "/x", .data = "x"}}, "资源包路径越界"},
      {"C:/x", {{.name = "C:/x", .data = "x"}}, "资源包路径越界"},
      {"a\\b", {{.name = "a\\b", .data = "x"}}, "资源包包含危险路径或链接"},
      {"x/a:b", {{.name = "x/a:b", .data = "x"}}, "资源包包含危险路径或链接"},
      {"a link", {{.name = "link", .data = "/etc/passwd", .unix_mode = 0120777}}, "资源包包含危险路径或链接"},
      {"declared size over the cap with tiny data",
       {{.name = "huge.bin", .data = "x", .declared_size = 805'306'368}}, "资源包解压体积超限"},
      {"a ZIP64 declared size over the cap", {{.name = "huge.bin", .data = "x", .declared_size = 1ull << 40}},
       "资源包解压体积超限"},
      // After release.json and index.html the sum of declared sizes passes 2^64 and would wrap.
      {"declared sizes that overflow", {{.name = "huge.bin", .data = "x", .declared_size = UINT64_MAX}},
       "资源包体积溢出"},
      {"data longer than declared", {{.name = "long.bin", .data = "0123456789", .declared_size = 4}}, "解压文件大小不匹配"},
      {"a duplicate path", {{.name = "dup.txt", .data = "1"}, {.name = "dup.txt", .data = "2"}}, "File exists (os error 17)"},
      {"a bad checksum", {{.name = "bad.txt", .data = "data", .crc = 1}}, "CRC"},
      {"no release.json", {}, "No such file or directory (os error 2)", false},
      {"index.html as a directory", {}, "资源包结构或兼容性无效"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive;
    if (std::string(c.name) == "index.html as a directory") {
      archive = m_dir / "dir-index.zip";
      testing::write_zip_fixture(archive, {{.name = "release.json", .data = R"({"schemaVersion":1,"resVersion":"26.3.0"})"},
                                           {.name = "index.html/", .unix_mode = 040755}});
    } else {
      archive = bundle_zip("26.3.0", c.extra, c.with_release);
    }
    offer_bundle("26.3.0", archive);
    ASSERT_TRUE(update_check_job(*m_state));
    auto refused = download();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find(c.expected), std::string::npos) << refused.message();
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(fs::exists(m_root / "versions" / "26.3.0"));
    EXPECT_FALSE(fs::exists(m_root / "x")) << "nothing written outside the unpack folder";
    EXPECT_EQ(memory().staged, std::nullopt);
  }
}

TEST_F(NetworkTest, EntryCountLimitIsTwentyThousand) {
  start();
  for (int count : {20'000, 20'001}) {
    SCOPED_TRACE(count);
    std::vector<ZipFixtureEntry> extra;
    for (int i = 2; i < count; ++i) extra.push_back({.name = "f/" + std::to_string(i), .data = ""});
    offer_bundle("26.3.0", bundle_zip("26.3.0", std::move(extra)));
    ASSERT_TRUE(update_check_job(*m_state));
    auto done = download();
    if (count == 20'000) {
      ASSERT_TRUE(done) << done.message();
      fs::remove_all(m_root / "versions" / "26.3.0");
      auto guard = m_state->inner().lock();
      (**guard.value()).state.staged.reset();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.message(), "资源包文件数量过多");
    }
  }
}

TEST_F(NetworkTest, DownloadRefusalsBeforeTheNetwork) {
  start(R"({"pending":false,"failed":["26.3.0"]})");
  offer_bundle("26.3.0", bundle_zip("26.3.0"));
  ASSERT_TRUE(update_check_job(*m_state));
  auto failed = download();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "此资源版本曾启动失败，请等待修复版本");

  offer_bundle("26.2.15", bundle_zip("26.2.15"));
  ASSERT_TRUE(update_check_job(*m_state));
  auto same = download();
  ASSERT_FALSE(same);
  EXPECT_EQ(same.message(), "无需更新资源");
}

// ---- installers ----

Json installer(const std::string& url, const std::string& sha256, std::uint64_t size, const std::string& app_version,
               const std::string& format = "deb") {
  return Json{{"url", url}, {"sha256", sha256}, {"size", size}, {"appVersion", app_version}, {"format", format}};
}

TEST_F(NetworkTest, InstallerSelectionRules) {
  start();
  const std::string sha(64, 'C');
  struct Case {
    const char* name;
    Json entry;
    std::string expected;  // empty: selected
  };
  const std::vector<Case> cases = {
      {"2 GiB", installer("https://h/q.deb", sha, 2'147'483'648, "0.2.8"), ""},
      {"2 GiB + 1", installer("https://h/q.deb", sha, 2'147'483'649, "0.2.8"), "安装包大小超限"},
      {"format DEB", installer("https://h/q.deb", sha, 10, "0.2.8", "DEB"), "当前平台不支持此安装包格式"},
      {"empty format, .deb path and a query", installer("https://h/q_0.2.8.deb?token=1", sha, 10, "0.2.8", ""), ""},
      {"empty format, path without a dot", installer("https://h/installer", sha, 10, "0.2.8", ""), "当前平台不支持此安装包格式"},
      {"the program's own version", installer("https://h/q.deb", sha, 10, "0.2.7"), "当前平台暂无更高版本的安装包"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json manifest{{"schemaVersion", 1}, {"resVersion", "26.3.0"}, {"resources", Json::object()},
                  {"installers", {{"linux-x86_64", c.entry}}}};
    auto read = read_manifest(manifest.dump());
    ASSERT_TRUE(read) << read.message();
    UpdaterInner inner{.root = m_root, .state = {}, .manifest = *read};
    auto selected = select_installer(inner);
    if (c.expected.empty()) {
      ASSERT_TRUE(selected) << selected.message();
      EXPECT_EQ(selected->destination, m_root / "installers" / ("0.2.8-" + std::string(64, 'c') + ".deb"));
    } else {
      ASSERT_FALSE(selected);
      EXPECT_EQ(selected.message(), c.expected);
    }
  }
  UpdaterInner without{.root = m_root, .state = {}, .manifest = std::nullopt};
  EXPECT_EQ(select_installer(without).message(), "请先检查更新");
}

TEST_F(NetworkTest, InstallerDownloadVerifiesReusesKeepsOnlyTheNewestAndGatesBundles) {
  start();
  const std::string body(150'000, 'd');
  platform::Sha256 hash;
  hash.update(body);
  const std::string sha = platform::hex_lower(hash.finalize());
  route({{"path", "/files/quorvin.deb"}, {"body", body}});
  auto offer = [&](std::uint64_t size) {
    Json manifest{{"schemaVersion", 1}, {"resVersion", "26.3.0"},
                  {"resources", {{"desktop", artifact(origin() + "/files/bundle.zip", std::string(64, 'a'), 5)}}},
                  {"installers", {{"linux-x86_64", installer(origin() + "/files/quorvin.deb", sha, size, "0.2.8", "")}}}};
    route({{"path", "/updates/latest.json"}, {"body", manifest.dump()}});
    ASSERT_TRUE(update_check_job(*m_state));
  };

  // Before any download there is nothing to open.
  offer(body.size() + 1);
  auto none = update_open_installer_job(*m_state, [](const fs::path&) -> Result<void> { return success(); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "No such file or directory (os error 2)");

  // A body one byte short is never moved into place.
  auto sink = std::make_shared<Recorder>();
  auto shorter = update_download_installer_job(*m_state, platform::Channel(1, sink));
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.message(), "安装包大小校验失败，请重新下载");
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(fs::is_empty(m_root / "installers"));

  offer(body.size());
  fs::create_directories(m_root / "installers");
  std::ofstream(m_root / "installers" / ("0.2.6-" + std::string(64, 'e') + ".deb")) << "old";
  sink = std::make_shared<Recorder>();
  auto done = update_download_installer_job(*m_state, platform::Channel(1, sink));
  ASSERT_TRUE(done) << done.message();
  const fs::path destination = m_root / "installers" / ("0.2.8-" + sha + ".deb");
  EXPECT_EQ(read_text(destination), body);
  auto phases = sink->phases();
  EXPECT_EQ(phases.front(), "downloading");
  EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()), (std::vector<std::string>{"verifying", "ready"}));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(m_root / "installers")) kept.push_back(entry.path().filename());
  EXPECT_EQ(kept, std::vector<std::string>{destination.filename()}) << "older installers are removed";

  // A second download makes no request.
  control("DELETE", "/requests");
  sink = std::make_shared<Recorder>();
  ASSERT_TRUE(update_download_installer_job(*m_state, platform::Channel(1, sink)));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(sink->phases(), (std::vector<std::string>{"downloading", "ready"}));

  // The gate: a newer program blocks bundle downloads.
  auto gated = download();
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.message(), "发现新应用版本，请先下载安装包升级应用，不能仅更新资源");

  // Opening hands the verified file over; a file changed on disk is never opened.
  std::vector<fs::path> opened;
  auto opener = [&](const fs::path& path) -> Result<void> {
    opened.push_back(path);
    return success();
  };
  ASSERT_TRUE(update_open_installer_job(*m_state, opener));
  EXPECT_EQ(opened, std::vector<fs::path>{destination});
  // The command hands it to the application's opener (the desktop's default handler).
  platform::headless::HeadlessApp app(platform::AppBuilder{}, platform::AppSettings{}, platform::headless::Options{});
  ASSERT_TRUE(update_open_installer(app, *m_state));
  EXPECT_EQ(app.opened_paths(), std::vector<fs::path>{destination});
  {
    std::fstream change(destination, std::ios::in | std::ios::out | std::ios::binary);
    change.seekp(10);
    change.put('X');
  }
  auto changed = update_open_installer_job(*m_state, opener);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.message(), "安装包 SHA-256 校验失败，请重新下载");
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace quorvin::updater
