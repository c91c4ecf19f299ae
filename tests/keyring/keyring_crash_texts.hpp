/*
 * Gives the crash child and its test the same entry names and login texts, so a reloaded login can
 * be compared with both.
 */
#pragma once
// What the keyring crash test's child stores.

#include <string_view>

namespace quorvin::testing::keyring_crash {

inline constexpr std::string_view service = "app.quorvin.desktop";
inline constexpr std::string_view data_key_user = "crash-test-data-key";
inline constexpr std::string_view first_login =
    R"({"refreshToken":"r-first","sessionId":"s-1","rememberedUntil":"2031-05-01T08:00:00Z"})";
// Longer than first_login, so a partly replaced text would equal neither.
inline constexpr std::string_view second_login =
    R"({"refreshToken":"r-second-and-longer","sessionId":"s-2","rememberedUntil":"2031-06-01T08:00:00Z"})";

}  // namespace quorvin::testing::keyring_crash
