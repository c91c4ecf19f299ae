#pragma once
// Which kind of desktop session this is, from the environment alone (no display is opened).

#include <cstdlib>
#include <string_view>

namespace quorvin::platform {

/// A Wayland session: the session manager says so, or a compositor's socket is named. Under
/// Wayland the X server (Xwayland), where there is one, sees only X clients, so the X roads of
/// capture and key grabs do not work there.
inline bool wayland_session(const char* session_type, const char* wayland_display) {
  return (session_type && std::string_view(session_type) == "wayland") || (wayland_display && *wayland_display);
}

inline bool wayland_session() { return wayland_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY")); }

}  // namespace quorvin::platform
