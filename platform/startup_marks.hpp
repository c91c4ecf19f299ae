#pragma once
// Test builds only: start-up steps written with their wall-clock time to the start-up probe
// file, so the start-up benchmark shows where the time goes. Without a file nothing is written.

#include <string>
#include <string_view>

namespace quorvin::platform {

/// Start-up marks go to `path` from now on (one line "<name> <ms since the epoch>" each).
void set_startup_marks_file(std::string path);

/// Appends `name` with the current time, the first time it is marked in this process.
void startup_mark(std::string_view name);

/// Appends `name` with `epoch_ms`, the first time it is marked in this process.
void startup_mark_at(std::string_view name, double epoch_ms);

}  // namespace quorvin::platform
