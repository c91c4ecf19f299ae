#pragma once
// The two key pairs of the key-file crash test.

#include <string>

namespace quorvin::testing::key_crash {

struct Pair {
  std::string secret;
  std::string public_key;
  std::string stored() const { return secret + "\n" + public_key + "\n"; }
};

inline const Pair first{std::string(43, 'A'), std::string(43, 'B')};
inline const Pair second{std::string(42, 'C') + "Q", std::string(42, 'D') + "g"};

}  // namespace quorvin::testing::key_crash
