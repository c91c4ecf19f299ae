// The headless save dialog answers from a queue a test fills; the opener records paths; the
// clipboard is a map of targets.

#include "platform/headless/headless.hpp"
#include "platform/image.hpp"
#include "platform/uri_list.hpp"

namespace quorvin::platform::headless {
namespace {

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 15]);
    }
  }
  return uri;
}

}  // namespace

// The suggested name is recorded even when no answer is queued and the call fails. Answers are
// used in the order they were queued, one per call, and run after the lock is released so that
// they can use the app.
Result<SaveDialogAnswer> HeadlessApp::dialog_save_file(const std::string& suggested_name) {
  std::function<Result<SaveDialogAnswer>(const std::string&)> answer;
  {
    std::lock_guard lock(m_mutex);
    m_save_suggestions.push_back(suggested_name);
    if (m_save_answers.empty()) return make_error("no save dialog answer queued");
    answer = std::move(m_save_answers.front());
    m_save_answers.pop_front();
  }
  return answer(suggested_name);
}

void HeadlessApp::queue_save_dialog(std::function<Result<SaveDialogAnswer>(const std::string&)> answer) {
  std::lock_guard lock(m_mutex);
  m_save_answers.push_back(std::move(answer));
}

std::vector<std::string> HeadlessApp::save_dialog_suggestions() const {
  std::lock_guard lock(m_mutex);
  return m_save_suggestions;
}

// With no queued answer the question is declined. The callback runs before this method returns,
// outside the lock, so it can ask again or queue another answer.
void HeadlessApp::dialog_ask(const std::string& title, const std::string& detail, const std::string&,
                             std::function<void(bool)> done) {
  bool accept = false;
  {
    std::lock_guard lock(m_mutex);
    m_asked.emplace_back(title, detail);
    if (!m_ask_answers.empty()) {
      accept = m_ask_answers.front();
      m_ask_answers.pop_front();
    }
  }
  done(accept);
}

void HeadlessApp::queue_ask_answer(bool accept) {
  std::lock_guard lock(m_mutex);
  m_ask_answers.push_back(accept);
}

std::vector<std::pair<std::string, std::string>> HeadlessApp::asked() const {
  std::lock_guard lock(m_mutex);
  return m_asked;
}

// The failure text is copied, not cleared, so reveals keep failing until fail_reveals is given an
// empty optional. A failed reveal leaves no path in the record. Opening a path below works the
// same way with its own failure text.
void HeadlessApp::opener_reveal_in_folder(const std::filesystem::path& path, OpenerDone done) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(m_mutex);
    failure = m_reveal_failure;
    if (!failure) m_revealed.push_back(path);
  }
  done(failure ? Result<void>(make_error(*failure)) : success());
}

void HeadlessApp::opener_open_path(const std::filesystem::path& path, OpenerDone done) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(m_mutex);
    failure = m_path_open_failure;
    if (!failure) m_opened_paths.push_back(path);
  }
  done(failure ? Result<void>(make_error(*failure)) : success());
}

std::vector<std::filesystem::path> HeadlessApp::revealed_paths() const {
  std::lock_guard lock(m_mutex);
  return m_revealed;
}

std::vector<std::filesystem::path> HeadlessApp::opened_paths() const {
  std::lock_guard lock(m_mutex);
  return m_opened_paths;
}

void HeadlessApp::fail_reveals(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_reveal_failure = std::move(text);
}

void HeadlessApp::fail_path_opens(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_path_open_failure = std::move(text);
}

// The clipboard is created on first use and then shared, so what one caller writes another can
// read.
std::shared_ptr<Clipboard> HeadlessApp::clipboard() {
  std::lock_guard lock(m_mutex);
  if (!m_clipboard) m_clipboard = std::make_shared<HeadlessClipboard>();
  return m_clipboard;
}

// An unknown label is ignored. The paths reach the window listeners as given; nothing checks that
// they exist.
void HeadlessApp::drop_files(const std::string& label, std::vector<std::string> paths) {
  auto target = window(label);
  if (!target) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::drag_drop;
  event.paths = std::move(paths);
  window_event(*target, event);
}

void HeadlessApp::start_load(const std::string& label) {
  auto target = window(label);
  if (!target) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::load_started;
  window_event(*target, event);
}

// Reads and clears the failure in one step under the lock, so exactly one read or write meets it.
// Each read and write asks here first, while set and content leave a waiting failure alone.
std::optional<ClipboardFailure> HeadlessClipboard::take_failure() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_failure, std::nullopt);
}

// An absent text target is a successful read of an empty optional, which differs from a failure.
// The read works on a copy of the targets, so the callback runs without the lock and can write to
// the clipboard.
void HeadlessClipboard::read_text(std::function<void(ClipboardRead<std::optional<std::string>>)> done) {
  if (auto failure = take_failure()) return done(*failure);
  auto targets = content();
  auto it = targets.find("text");
  done(it == targets.end() ? std::optional<std::string>() : std::optional<std::string>(it->second));
}

void HeadlessClipboard::read_image(std::function<void(ClipboardRead<std::optional<std::vector<std::uint8_t>>>)> done) {
  if (auto failure = take_failure()) return done(*failure);
  auto targets = content();
  auto it = targets.find("image/png");
  if (it == targets.end()) return done(std::optional<std::vector<std::uint8_t>>());
  std::vector<std::uint8_t> bytes(it->second.begin(), it->second.end());
  // set can store arbitrary bytes under the image target, so they are tested here too; bytes that
  // do not pass are reported as an access failure, not as a missing image.
  if (!png_image(bytes)) return done(ClipboardFailure::access);
  done(std::optional<std::vector<std::uint8_t>>(std::move(bytes)));
}

void HeadlessClipboard::read_files(std::function<void(ClipboardRead<std::optional<std::vector<std::string>>>)> done) {
  if (auto failure = take_failure()) return done(*failure);
  auto targets = content();
  auto it = targets.find("text/uri-list");
  if (it == targets.end()) return done(std::optional<std::vector<std::string>>());
  auto entries = uri_list_entries(it->second);
  done(std::optional<std::vector<std::string>>(std::move(entries)));
}

// A write replaces the whole map, so an image or file list written earlier can no longer be read.
std::optional<ClipboardFailure> HeadlessClipboard::write_text(const std::string& text) {
  if (auto failure = take_failure()) return failure;
  std::lock_guard lock(m_mutex);
  m_targets = {{"text", text}};
  return std::nullopt;
}

// The bytes are tested before the map is touched, so a rejected image leaves the previous content
// in place. A waiting failure is used up first, even if the bytes would have been rejected anyway.
std::optional<ClipboardFailure> HeadlessClipboard::write_image(const std::vector<std::uint8_t>& bytes) {
  if (auto failure = take_failure()) return failure;
  // The twin decodes nothing: it takes PNG only.
  if (!png_image(bytes)) return ClipboardFailure::convert;
  std::lock_guard lock(m_mutex);
  m_targets = {{"image/png", std::string(bytes.begin(), bytes.end())}};
  return std::nullopt;
}

std::optional<ClipboardFailure> HeadlessClipboard::write_file(const std::filesystem::path& path) {
  if (auto failure = take_failure()) return failure;
  std::lock_guard lock(m_mutex);
  m_targets = {{"text/uri-list", file_uri(path) + "\r\n"}, {"text", path.string()}};
  return std::nullopt;
}

void HeadlessClipboard::set(std::map<std::string, std::string> targets) {
  std::lock_guard lock(m_mutex);
  m_targets = std::move(targets);
}

std::map<std::string, std::string> HeadlessClipboard::content() const {
  std::lock_guard lock(m_mutex);
  return m_targets;
}

// There is room for one failure: a second call before the first is used replaces it.
void HeadlessClipboard::fail_next(ClipboardFailure failure) {
  std::lock_guard lock(m_mutex);
  m_failure = failure;
}

}  // namespace quorvin::platform::headless
