/*
 * Checks the microphone, camera and screen decisions by passing hand-built requests to
 * allow_user_media and comparing its answers. The first test walks a table with no development
 * server configured; the second passes one as the extra argument. Most refused rows change a
 * single thing about a granted request, so a failing row points at the condition that broke.
 */
#include "platform/media_permission.hpp"

#include <gtest/gtest.h>

namespace quorvin::platform {
namespace {

TEST(UserMediaPermission, GrantsOnlyTheMicrophoneToTheAppPageInTheMainWindow) {
  struct Case {
    const char* what;
    UserMediaRequest request;
    bool allowed;
  };
  // The path and fragment are there to show that only the origin part of the address has to match.
  const std::string_view app = "quorvin://localhost/index.html#/chat";
  // Fields a row doesn't name keep their defaults, false or empty, so "nothing asked" sets no kind
  // of capture at all.
  const Case cases[] = {
      {"microphone, app page, main", {.audio = true, .page_url = app, .window_label = "main"}, true},
      {"upper-case app origin", {.audio = true, .page_url = "QUORVIN://LocalHost/", .window_label = "main"}, true},
      {"microphone and camera", {.audio = true, .video = true, .page_url = app, .window_label = "main"}, false},
      {"camera alone", {.video = true, .page_url = app, .window_label = "main"}, false},
      {"screen capture", {.display = true, .page_url = app, .window_label = "main"}, false},
      {"screen capture with audio", {.audio = true, .display = true, .page_url = app, .window_label = "main"}, false},
      {"nothing asked", {.page_url = app, .window_label = "main"}, false},
      {"another window", {.audio = true, .page_url = app, .window_label = "settings"}, false},
      {"another origin", {.audio = true, .page_url = "https://example.com/", .window_label = "main"}, false},
      {"app scheme with a port", {.audio = true, .page_url = "quorvin://localhost:8080/", .window_label = "main"}, false},
      {"app scheme with a user", {.audio = true, .page_url = "quorvin://x@localhost/", .window_label = "main"}, false},
      {"look-alike host", {.audio = true, .page_url = "quorvin://localhost.evil/", .window_label = "main"}, false},
      {"a file page", {.audio = true, .page_url = "file:///tmp/x.html", .window_label = "main"}, false},
      {"no page", {.audio = true, .page_url = "", .window_label = "main"}, false},
      {"development server without one configured",
       {.audio = true, .page_url = "http://127.0.0.1:5173/", .window_label = "main"},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_user_media(c.request), c.allowed) << c.what;
}

TEST(UserMediaPermission, TheDevelopmentServerCountsOnlyWithItsOwnOrigin) {
  // The asked address below ends in index.html and this one doesn't, so the match has to be by
  // origin and not by whole text.
  const std::string_view dev = "http://127.0.0.1:5173/";
  auto ask = [](std::string_view url) {
    return UserMediaRequest{.audio = true, .page_url = url, .window_label = "main"};
  };
  EXPECT_TRUE(allow_user_media(ask("http://127.0.0.1:5173/index.html"), dev));
  EXPECT_TRUE(allow_user_media(ask("quorvin://localhost/"), dev));
  // A different port, a different scheme or an added user name is each enough to refuse.
  EXPECT_FALSE(allow_user_media(ask("http://127.0.0.1:5174/"), dev));
  EXPECT_FALSE(allow_user_media(ask("https://127.0.0.1:5173/"), dev));
  EXPECT_FALSE(allow_user_media(ask("http://evil@127.0.0.1:5173/"), dev));
  // A configured server adds an origin but doesn't loosen the rule on the camera.
  EXPECT_FALSE(allow_user_media(UserMediaRequest{.audio = true, .video = true, .page_url = dev, .window_label = "main"}, dev));
}

}  // namespace
}  // namespace quorvin::platform
