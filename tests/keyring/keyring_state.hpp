#pragma once
// Which real Secret Service set-up run-keyring-tests.sh started for this run: QUORVIN_KEYRING
// is "unlocked", "absent", "locked" or "silent". The script runs each test only in the set-up
// it needs; run any other way (the binary on its own), a test skips and says why, and under CI
// (CI=true) that is a failure, never a silent pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvin::testing {

inline std::string keyring_state() {
  const char* state = std::getenv("QUORVIN_KEYRING");
  return state ? state : "";
}

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace quorvin::testing

#define REQUIRE_KEYRING(state)                                                                                        \
  if (::quorvin::testing::keyring_state() != (state)) {                                                               \
    if (::quorvin::testing::under_ci()) FAIL() << "needs a keyring that is " state "; run run-keyring-tests.sh";      \
    GTEST_SKIP() << "needs a keyring that is " state " (QUORVIN_KEYRING is \"" << ::quorvin::testing::keyring_state() \
                 << "\"); run run-keyring-tests.sh";                                                                  \
  }                                                                                                                   \
  static_assert(true)
