#pragma once
// Test builds: reports when the page's first script ran, for the start-up benchmark.

#include <webkit2/webkit2.h>

#include <string>

namespace quorvin::platform::gtk {

/// Writes the wall-clock time (ms since the epoch) of the page's "quorvin:first-script"
/// performance mark to `path`, once.
void install_startup_probe(WebKitUserContentManager* content, const std::string& path);

}  // namespace quorvin::platform::gtk
