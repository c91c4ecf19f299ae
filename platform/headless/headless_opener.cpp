// The headless opener launches nothing: it records each address, or fails as told.

#include "platform/headless/headless.hpp"

namespace quorvin::platform::headless {

std::optional<OpenUrlFailure> HeadlessApp::opener_open_url(const std::string& url) {
  std::lock_guard lock(m_mutex);
  if (m_open_failure) return m_open_failure;
  m_opened_urls.push_back(url);
  return std::nullopt;
}

std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard lock(m_mutex);
  return m_opened_urls;
}

void HeadlessApp::fail_opens(std::optional<OpenUrlFailure> failure) {
  std::lock_guard lock(m_mutex);
  m_open_failure = failure;
}

}  // namespace quorvin::platform::headless
