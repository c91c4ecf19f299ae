/*
 * Runs the screenshot helper as a child process, collects the PNG it writes and has it copied to
 * the clipboard on the main thread. A page call enters through capture_screenshot and is answered
 * by its completion; a shortcut or command-line request goes through start_requested_capture and
 * reports by window events. Both take the one CaptureClaim, start a counted job on the blocking
 * pool and meet in run_screenshot_helper. That run keeps comparing the access generation it began
 * with and stops when it changes or the application ends. Empty bytes mean a capture without a
 * result, which is not an error. set_capture_helper_program has to come before the first capture.
 */
#include "capture/screenshot_capture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/screenshot_event.hpp"
#include "files/clipboard_commands.hpp"
#include "platform/display_session.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace quorvin::capture {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;

// Also roughly how long a withdrawn access or the application's end can go unnoticed while the
// helper runs.
constexpr auto poll_interval = std::chrono::milliseconds(40);
// Limits what is kept, not what is read: drain_output goes on reading past it.
constexpr std::size_t stderr_limit = 64 * 1024;
// Counted in code points after trimming, not in bytes.
constexpr std::size_t error_characters = 300;

std::atomic<bool> capture_in_progress_flag{false};
std::atomic<std::uint64_t> capture_id_counter{1};
// One-shot switch for tests: the next spawn_capture_job takes it back with exchange and throws as
// if no thread were to be had.
std::atomic<bool> refuse_next_job{false};

// Capture jobs run on the blocking pool and use the application until their last event: its end
// waits for them (a running helper is ended at once), so none outlives it.
std::mutex jobs_mutex;
std::condition_variable jobs_changed;
// Guarded by jobs_mutex. spawn_capture_job raises it before the job starts, and job_ended lowers
// it.
int jobs_running = 0;
// Written under jobs_mutex, but atomic because the helper's wait loop reads it without the lock.
std::atomic<bool> jobs_ending{false};

void job_ended() {
  std::lock_guard lock(jobs_mutex);
  --jobs_running;
  jobs_changed.notify_all();
}

// Counts a job as ended however it leaves.
struct JobRunning {
  // Construction does not count up: spawn_capture_job has done so already, and an object made
  // anywhere else would push the count below zero.
  JobRunning() = default;
  JobRunning(const JobRunning&) = delete;
  ~JobRunning() { job_ended(); }
};

std::mutex program_mutex;
// A view, not a copy: the bytes belong to whoever set them.
std::span<const std::uint8_t> helper_program;

std::span<const std::uint8_t> current_program() {
  std::lock_guard lock(program_mutex);
  return helper_program;
}

Error fail(std::string_view text) { return make_error(std::string(text)); }

// The access is still the one the run started with.
bool still_granted(platform::App& app, std::uint64_t generation) {
  // A failed lookup counts as withdrawn, just like another number: a run begun with generation 4
  // is over once the current one reads 5, even if access has been granted again by then.
  auto current = screenshot_access_generation(app);
  return current && *current == generation;
}

// The run's private directory, removed with everything in it when the run ends.
class RunDirectory {
 public:
  static std::optional<RunDirectory> create() {
    std::error_code error;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty XDG_RUNTIME_DIR falls back to the temporary folder; only that lookup can
    // set the error tested next.
    fs::path base = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path(error);
    if (error) return std::nullopt;
    std::string name = (base / ".tmpXXXXXX").string();
    // mkdtemp replaces the six X in place, so name holds the real path afterwards.
    if (!::mkdtemp(name.data())) return std::nullopt;  // mode 0700
    return RunDirectory(fs::path(name));
  }
  // exchange leaves the source with an empty path, which its destructor skips; otherwise the
  // moved-from object could delete the directory still in use.
  RunDirectory(RunDirectory&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  ~RunDirectory() {
    // The overload with an error code is used because a destructor must not throw; a failed
    // removal is passed over.
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  explicit RunDirectory(fs::path path) : m_path(std::move(path)) {}
  fs::path m_path;
};

// One write may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the
// remaining 6. An interrupted call is repeated, and a result of 0 counts as failure, as the loop
// might otherwise never end.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// The helper in a sealed memory file: nothing on disk, nothing that can change before it starts.
platform::UniqueFd sealed_program(std::span<const std::uint8_t> program) {
  platform::UniqueFd fd(::memfd_create("quorvin-screenshot", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || !write_all(fd.get(), program)) return platform::UniqueFd();
  // Seals come after the content, since F_SEAL_WRITE refuses further writes, and they need the
  // MFD_ALLOW_SEALING given above. Any failure answers an empty descriptor, which sends the caller
  // to the file on disk.
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return platform::UniqueFd();
  return fd;
}

// The helper as a file of the private directory, for systems that refuse to run a memory file.
bool write_program_file(const fs::path& path, std::span<const std::uint8_t> program) {
  // O_EXCL insists on creating the file, and mode 0700 makes it executable for the owner.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!fd) return false;
  bool written = write_all(fd.get(), program);
  // Closed before the answer for two reasons: Linux refuses to execute a file that is still open
  // for writing, and close can report a late write error. It comes first in the condition so that
  // it also happens after a failed write.
  return fd.close() == 0 && written;
}

// The running helper; killed and reaped if the run leaves before it ended.
class Child {
 public:
  // Takes a pid that posix_spawn has really filled in; the destructor would otherwise signal a
  // process that is not ours.
  explicit Child(pid_t pid) : m_pid(pid) {}
  Child(const Child&) = delete;
  ~Child() {
    if (!m_reaped) kill_and_reap();
  }
  pid_t pid() const { return m_pid; }
  // To be called once waitpid has collected the child: its pid may then be given to another
  // process, which the destructor must not kill.
  void reaped() { m_reaped = true; }
  void kill_and_reap() {
    ::kill(m_pid, SIGKILL);
    // Blocks until the kernel hands over the exit status, so no zombie stays behind; only an
    // interrupted wait is repeated.
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
  }

 private:
  pid_t m_pid;
  bool m_reaped = false;
};

// The shell's environment with the helper's display back end fixed to the session's: X11, or
// Wayland in a Wayland session (where the helper takes the screen through the desktop's portal;
// an X image of Xwayland's root would show the Wayland windows black).
std::vector<std::string> helper_environment() {
  std::vector<std::string> variables;
  // The 12 characters include the equals sign, so only this exact variable is dropped and not one
  // whose name merely starts the same. Leaving it in would give the helper two entries of that
  // name.
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::strncmp(*entry, "GDK_BACKEND=", 12) != 0) variables.emplace_back(*entry);
  variables.emplace_back(platform::wayland_session() ? "GDK_BACKEND=wayland" : "GDK_BACKEND=x11");
  return variables;
}

// Starts `path` with the one argument; answers the errno of a failed start.
int spawn_helper(const std::string& path, const fs::path& output, int stderr_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate onto descriptor 2 has to come before everything from 3 up is closed, because
  // actions run in the order added. With input and output on /dev/null, standard error is the
  // helper's only stream back to this process.
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  auto variables = helper_environment();
  std::vector<char*> envp;
  // These pointers lead into the strings of variables, which therefore must neither change nor go
  // away before posix_spawn returns.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = path;
  std::string argument = output.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  // posix_spawn returns the error number itself instead of setting errno; pid is meaningful only
  // when it answers 0.
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error;
}


// Code points of `bytes`, each invalid sequence as U+FFFD.
std::vector<char32_t> decode_lossy(std::string_view bytes) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    // The leading bits give the sequence length, 0 marking a byte that cannot start one. For e6 88
    // aa, 0xe6 >> 4 is 14, so three bytes: 6, then 0x188, then U+622A.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next >> 6) != 2) valid = false;
      value = (value << 6) | (next & 0x3f);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, the table rejects overlong forms: c0 80 decodes to 0, below the 0x80 a
    // two-byte sequence must reach. Surrogates and values above U+10FFFF are refused as well.
    if (valid && (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))) valid = false;
    out.push_back(valid ? value : U'\uFFFD');
    // After an invalid sequence only one byte is skipped and the next is tried afresh, so a text
    // cut off after e6 88 ends in two U+FFFD.
    i += valid ? length : 1;
  }
  return out;
}

// The reverse of decode_lossy; U+FFFD becomes ef bf bd. It checks nothing, so it relies on code
// points that are already valid.
std::string encode(std::span<const char32_t> text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// A failed helper's answer: its trimmed standard error, cut to 300 characters.
Error helper_failure(const std::string& standard_error) {
  auto text = decode_lossy(standard_error);
  // The log gets all the text that was kept, untrimmed; only the returned error is shortened.
  platform::eprint(std::string(helper_failed_prefix) + encode(text));
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  // Nothing but white space says nothing about the cause, so the general crash text stands in.
  if (begin == end) return fail(helper_crashed_text);
  // Measured from the trimmed start: with begin 2 and end 500 the end becomes 302. Working on code
  // points keeps the cut from splitting a multi-byte character.
  end = std::min(end, begin + error_characters);
  return make_error(std::string(helper_failed_prefix) + encode(std::span(text).subspan(begin, end - begin)));
}

// Starts a counted job or throws; both callers catch.
template <class F>
auto spawn_capture_job(F job) {
  if (refuse_next_job.exchange(false)) throw std::system_error(EAGAIN, std::generic_category(), "no thread for the job");
  {
    // Testing jobs_ending and counting the job under one lock leaves no gap: end_capture_jobs
    // either finds the job in the count or the job is refused here.
    std::lock_guard lock(jobs_mutex);
    if (jobs_ending) throw std::system_error(ECANCELED, std::generic_category(), "the application is ending");
    ++jobs_running;
  }
  try {
    return platform::spawn_blocking_job([job = std::move(job)]() mutable {
      JobRunning running;
      job();
    });
  } catch (...) {
    // The job never ran, so no JobRunning will lower the count; without this, end_capture_jobs
    // would wait out its whole limit.
    job_ended();
    throw;
  }
}

}  // namespace

// Expects a non-blocking descriptor, as an empty pipe would otherwise hold up the caller's loop.
DrainState drain_output(int fd, std::string& kept, std::size_t limit) {
  char buffer[16384];
  while (true) {
    auto count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      // Bytes beyond the limit are read and dropped, so that a talkative helper does not get stuck
      // on a full pipe. With 65530 bytes kept and a limit of 65536, 6 bytes of the next 100 are
      // added.
      auto room = kept.size() < limit ? limit - kept.size() : 0;
      kept.append(buffer, std::min(room, static_cast<std::size_t>(count)));
      continue;
    }
    // Zero means that no write end is open any more; a pipe that is merely empty gives EAGAIN and
    // stays open.
    if (count == 0) return DrainState::ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? DrainState::open : DrainState::failed;
  }
}

// Keeps the span only: the bytes have to stay valid and unchanged for as long as captures can run.
// An empty span makes each run fail with prepare_failed_text.
void set_capture_helper_program(std::span<const std::uint8_t> program) {
  std::lock_guard lock(program_mutex);
  helper_program = program;
}

std::optional<CaptureClaim> CaptureClaim::take() {
  // exchange sets the flag and tells its former value in one step, so of two simultaneous callers
  // only one gets the claim.
  if (capture_in_progress_flag.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  return CaptureClaim();
}

void CaptureClaim::release() {
  // Only the first release of a held claim clears the flag. A job can therefore release early, and
  // the later destructor will not take the flag from a capture started in between.
  if (std::exchange(m_held, false)) capture_in_progress_flag.store(false, std::memory_order_release);
}

CaptureClaim::~CaptureClaim() { release(); }

bool capture_in_progress() { return capture_in_progress_flag.load(std::memory_order_acquire); }

// Blocks its thread until the helper has ended and the main thread has answered the copy, so it
// belongs on a blocking job.
Result<Bytes> run_screenshot_helper(platform::App& app, std::uint64_t generation) {
  if (!still_granted(app, generation)) return Bytes{};
  auto directory = RunDirectory::create();
  if (!directory) return fail(temp_dir_failed_text);
  const auto output = directory->path() / "screenshot.png";

  auto program = current_program();
  if (program.empty()) return fail(prepare_failed_text);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(start_failed_text);
  platform::UniqueFd read_end(pipe_fds[0]);
  platform::UniqueFd write_end(pipe_fds[1]);
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

  pid_t pid = -1;
  // Starts as a failure, so the fallback below is taken both when no memory file could be made and
  // when starting from it failed.
  int error = -1;
  if (auto memory = sealed_program(program); memory) {
    // The child reaches the memory file through this process's descriptor table, which stays
    // open while it starts; its own copies of our descriptors are closed before it runs.
    auto path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(memory.get());
    error = spawn_helper(path, output, write_end.get(), pid);
  }
  if (error != 0) {
    auto path = directory->path() / "quorvin-screenshot";
    if (!write_program_file(path, program)) return fail(prepare_failed_text);
    error = spawn_helper(path.string(), output, write_end.get(), pid);
  }
  if (error != 0) return fail(start_failed_text);
  // Our own write end has to go, or the pipe would never report its end while this process holds
  // it open.
  write_end.reset();
  // Declared after directory and so destroyed before it: on an early return the helper is dead
  // before its output folder is removed.
  Child child(pid);

  std::string standard_error;
  bool open = true;
  // A read of the helper's output failed: its outcome cannot be told once it has ended.
  bool unreadable = false;
  // Once reading has ended or failed, open is false and the pipe is not read again; unreadable
  // remembers a failure until the helper has exited.
  auto collect = [&] {
    auto state = drain_output(read_end.get(), standard_error, stderr_limit);
    open = state == DrainState::open;
    unreadable = unreadable || state == DrainState::failed;
  };
  int status = 0;
  while (true) {
    // Emptied in each round, before the sleep, so the helper does not stay blocked on a full pipe.
    if (open) collect();
    // Tested before waitpid, so a helper that has just finished is also discarded if access went
    // away meanwhile.
    if (jobs_ending || !still_granted(app, generation)) {
      child.kill_and_reap();
      return Bytes{};
    }
    auto ended = ::waitpid(pid, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) {
      child.kill_and_reap();
      return fail(wait_failed_text);
    }
    // waitpid answers 0 while the helper still runs; only its own pid means that status has been
    // filled in.
    if (ended == pid) break;
    std::this_thread::sleep_for(poll_interval);
  }
  child.reaped();
  // Picks up what was written between the last round and the exit, often the very message that
  // explains a failure.
  if (open) collect();
  if (unreadable) return fail(output_failed_text);

  // A helper ended by a signal has not exited in the sense of WIFEXITED and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return helper_failure(standard_error);
  if (!still_granted(app, generation)) return Bytes{};

  std::error_code missing;
  // A successful exit without a file is a capture that produced no image. exists leaves missing
  // clear for a plain absence, so a set code means that the lookup itself failed.
  if (!fs::exists(output, missing)) return missing ? fail(read_failed_text) : Result<Bytes>(Bytes{});
  std::ifstream in(output, std::ios::binary);
  Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) return fail(read_failed_text);
  if (png.empty()) return Bytes{};

  auto reply = std::make_shared<std::promise<CaptureCopyOutcome>>();
  auto outcome = reply->get_future();
  // The task takes its own copy of png, so this function still has the bytes to return.
  auto posted = app.run_on_main_thread([&app, generation, png, reply] {
    reply->set_value(copy_screenshot_on_main_thread(app, generation, png));
  });
  if (!posted) return fail(copy_unscheduled_text);
  CaptureCopyOutcome copied;
  try {
    copied = outcome.get();
  } catch (const std::future_error&) {
    return fail(copy_lost_text);
  }
  switch (copied.kind) {
    case CaptureCopyOutcome::Kind::copied:
      return png;
    case CaptureCopyOutcome::Kind::cancelled:
      return Bytes{};
    // A failed clipboard copy does not cost the user the picture: the window is told of the error
    // and the PNG is still returned. Only a withdrawn access discards it.
    case CaptureCopyOutcome::Kind::failed:
      platform::eprint(copied.error);
      app.emit_to_window("main", "screenshot-error", platform::Json(copied.error));
      return png;
  }
  return png;
}

CaptureCopyOutcome copy_screenshot_on_main_thread(platform::App& app, std::uint64_t generation, const Bytes& png) {
  // Checked again here because access can be withdrawn while the task waits for its turn on the
  // main thread.
  if (!still_granted(app, generation)) return {CaptureCopyOutcome::Kind::cancelled, {}};
  auto copied = files::copy_screenshot_image(app, png);
  if (!copied) return {CaptureCopyOutcome::Kind::failed, copied.message()};
  return {CaptureCopyOutcome::Kind::copied, {}};
}

void capture_screenshot(platform::App& app, platform::Completion<Bytes> done) {
  auto generation = screenshot_access_generation(app);
  // Refusals are answered at once on the calling thread; after a successful start the job gives
  // the answer.
  if (!generation) return done(generation.error());
  auto claim = CaptureClaim::take();
  if (!claim) return done(fail(capture_busy_text));
  // The whole interactive capture runs on a blocking job that answers; the async worker that
  // started it returns at once.
  try {
    // The job shares the claim, so if starting it throws, the last reference goes away and the
    // destructor frees the flag.
    auto held = std::make_shared<CaptureClaim>(std::move(*claim));
    (void)spawn_capture_job([&app, g = *generation, held, done] {
      // Filled in beforehand, so an exception from the run still leaves an answer to give.
      Result<Bytes> result = fail(capture_job_failed_text);
      try {
        result = run_screenshot_helper(app, g);
      } catch (...) {
      }
      // Released before done is called, so a page that starts another capture on hearing the
      // answer is not told that one is still running.
      held->release();
      if (main_window_attentive(app, false)) {
        if (auto window = app.get_webview_window("main")) (void)window->set_focus();
      }
      done(std::move(result));
    });
  } catch (...) {
    done(fail(capture_job_failed_text));
  }
}

namespace {

// A capture the user asked for outside the page: a press of `hotkey` (which must be the one
// registered), or a request from the command line (none).
void start_requested_capture(platform::App& app, const std::optional<HotKey>& hotkey) {
  // Each refusal from here on is silent, as no caller waits for an answer.
  auto state = app.state<ScreenshotRouteState>();
  if (!state) return;
  std::uint64_t generation = 0;
  std::optional<ScreenshotInbox> inbox;
  {
    // Everything needed is copied out in this block, so the route's lock is not held while the
    // window is examined and the job started.
    auto guard = state->route().lock();
    if (!guard) return;
    auto& route = **guard.value();
    // A press of a combination that has since been replaced is dropped; a command-line request
    // carries no hotkey and passes.
    if (hotkey && (!route.shortcut || *route.shortcut != *hotkey)) return;
    if (!route.unlocked) return;
    generation = route.access_generation;
    inbox = route.inbox;
  }
  // Without an inbox the run sends no started or finished event and parks no image; the clipboard
  // copy and error events remain.
  if (inbox && !main_window_attentive(app, true)) inbox.reset();
  auto claim = CaptureClaim::take();
  if (!claim) return;
  try {
    auto held = std::make_shared<CaptureClaim>(std::move(*claim));
    spawn_capture_job([&app, inbox, generation, held] {
      screenshot_shortcut_job(app, inbox, generation);
      held->release();
    });
  } catch (const std::exception& error) {
    platform::eprint(std::string("全局截屏失败：") + error.what());
  }
}

}  // namespace

void on_screenshot_shortcut(platform::App& app, const HotKey& hotkey, bool pressed) {
  // The key's release is reported too and must not start a second capture.
  if (pressed) start_requested_capture(app, hotkey);
}

void on_capture_request(platform::App& app) { start_requested_capture(app, std::nullopt); }

void screenshot_shortcut_job(platform::App& app, std::optional<ScreenshotInbox> inbox, std::uint64_t generation) {
  // fetch_add returns the value before the increment, so the first id is 1.
  auto id = std::to_string(capture_id_counter.fetch_add(1));
  std::optional<ScreenshotEvent> event;
  if (inbox) {
    event = screenshot_started_event(id, *inbox);
    app.emit_to_window("main", "screenshot-started", platform::Json(*event));
  }
  auto result = run_screenshot_helper(app, generation);
  // An error is sent whether or not there is an inbox. An empty result takes neither branch, so
  // the finished event carries no error and no image.
  if (!result) {
    platform::eprint("全局截屏失败：" + result.message());
    if (event) event->error = result.message();
    app.emit_to_window("main", "screenshot-error", platform::Json(result.message()));
  } else if (!result->empty() && inbox) {
    if (auto state = app.state<ScreenshotRouteState>())
      event->has_image = park_pending_screenshot(app, *state, *inbox, id, std::move(*result));
  }
  // Sent after success, failure and an empty result alike, with the id of the started event, so
  // the page can close what it opened.
  if (event) app.emit_to_window("main", "screenshot-finished", platform::Json(*event));
}

bool end_capture_jobs(std::chrono::milliseconds limit) {
  std::unique_lock lock(jobs_mutex);
  // Set under the lock that spawn_capture_job takes, so no job can slip in between this and the
  // count below. Running helpers are killed at their next poll.
  jobs_ending = true;
  // The wait gives up the lock, which job_ended needs. False means that jobs were still running
  // when the limit ran out.
  return jobs_changed.wait_for(lock, limit, [] { return jobs_running == 0; });
}

namespace testing {
void fail_next_job_start() { refuse_next_job = true; }
// Undoes end_capture_jobs, which otherwise refuses new jobs for the rest of the process.
void accept_jobs_again() {
  std::lock_guard lock(jobs_mutex);
  jobs_ending = false;
}
}  // namespace testing

}  // namespace quorvin::capture
