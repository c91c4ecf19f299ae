#pragma once
// The quorvin-screenshot executable, carried inside the shell's own executable.

#include <cstdint>
#include <span>

namespace quorvin::capture {

/// The helper program's file bytes, to be written to a private directory and run.
std::span<const std::uint8_t> embedded_helper_program();

}  // namespace quorvin::capture
