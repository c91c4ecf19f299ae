#pragma once
// Test builds only: the start-up probe for the benchmarks, the private service address that
// end-to-end tests hand the page, and a test's own script in the page.

#include <webkit2/webkit2.h>

#include <string>

namespace quorvin::platform::gtk {

/// Appends one line "<mark> <wall-clock ms since the epoch>" to `path` for each of the page's
/// performance marks "quorvin:first-script", "quorvin:login-ready" and "quorvin:signed-in",
/// the first time each is set in this process.
void install_startup_probe(WebKitUserContentManager* content, const std::string& path);

/// Sets `globalThis.__quorvin_test_service_url` in the top frame before the page's first script.
void install_test_service_url(WebKitUserContentManager* content, const std::string& url);

#ifdef QUORVIN_TEST_HOOKS
/// Runs `source` in the top frame at the end of each document's loading, and prints every
/// string it posts to `quorvinTestReport` as one line "test-report: <text>" on standard output.
/// Program tests read a page's own outcome this way where no WebDriver session may run.
void install_test_page_script(WebKitUserContentManager* content, const std::string& source);
#endif

}  // namespace quorvin::platform::gtk
