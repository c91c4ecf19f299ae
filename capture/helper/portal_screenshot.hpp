#pragma once
// The frozen screen in a Wayland session: one image of the whole desktop through the desktop's
// screenshot portal (org.freedesktop.portal.Screenshot on the session bus).

#include <string>

#include "capture/helper/cairo_handles.hpp"
#include "platform/result.hpp"

namespace quorvin::capture {

inline constexpr const char* kPortalMissing = "桌面没有截图服务（org.freedesktop.portal.Screenshot），无法截屏";
inline constexpr const char* kPortalCancelled = "截屏请求已被取消";
inline constexpr const char* kPortalRefused = "桌面拒绝了截屏请求";

/// The request object a portal call with `handle_token` answers on, for the connection's unique
/// name (":1.42" → ".../request/1_42/<token>").
std::string portal_request_path(const std::string& unique_name, const std::string& handle_token);

/// Asks the portal for a screenshot (not interactive) and waits for its answer; the image it
/// names, as an opaque RGB24 surface of its own pixel size. Errors: the portal is missing, the
/// user cancelled, the portal refused, or its image does not load.
Result<Surface> portal_screenshot();

}  // namespace quorvin::capture
