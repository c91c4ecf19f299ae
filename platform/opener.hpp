#pragma once
// Opening a web address in the user's default browser through the desktop's own handler for
// its scheme (App::opener_open_url). Never runs a program looked up by name.

namespace quorvin::platform {

/// Why a browser could not be started, in the numbering of the desktop shell's open call:
/// 2 no such program, 5 refused, 28 start or hand-over failed, 31 no handler for the scheme,
/// 0 anything else.
struct OpenUrlFailure {
  int code = 0;
};

}  // namespace quorvin::platform
