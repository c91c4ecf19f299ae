/*
 * Table tests for the two loopback address checks. Each row pairs an input with the exact
 * normalised text expected, or nullopt for a refusal, so a row checks acceptance and spelling at
 * once.
 */
#include "shell/test_hooks.hpp"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

TEST(LoopbackServiceUrl, TakesHttpAndHttpsOnTheLoopbackInterfaceOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/"},
      {"https://localhost:9443/base", "https://localhost:9443/base"},
      {"http://127.1.2.3:1", "http://127.1.2.3:1/"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
      {"http://example.com:8787", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://user@127.0.0.1:8787", std::nullopt},
      {"ws://127.0.0.1:8787", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"127.0.0.1:8787", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_service_url(c.text), c.expected) << c.text;
}

TEST(LoopbackUpdateOrigin, TakesAnHttpsOriginOnTheLoopbackInterfaceOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The first two rows must give the same origin, with or without the final slash.
  const Case cases[] = {
      {"https://127.0.0.1:9443", "https://127.0.0.1:9443"},
      {"https://127.0.0.1:9443/", "https://127.0.0.1:9443"},
      {"http://127.0.0.1:9443", std::nullopt},
      {"https://127.0.0.1:9443/updates", std::nullopt},
      {"https://updates.example.com", std::nullopt},
      {"https://u:p@127.0.0.1:9443", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_update_origin(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvin::shell
