// The child of the key-file crash test. In the folder it is given it saves the first key pair,
// prints "ready", arms the kill points and saves the second pair; with a stop point it stops
// there (the test kills it), without one it prints "done <operations counted>" and ends. With
// "loop" it saves the two pairs by turns until it is killed.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "context/identity_key.hpp"
#include "context/testing/key_crash_pairs.hpp"
#include "platform/memory_secrets.hpp"
#include "platform/testing/kill_points.hpp"

int main(int argc, char** argv) {
  using namespace quorvin;
  if (argc != 3) {
    std::cerr << "usage: key_crash_child <folder> <stop before operation, 0: none>|loop\n";
    return 2;
  }
  namespace pairs = testing::key_crash;
  const context::IdentityKeyPath key{std::filesystem::path(argv[1]) / "identity-key",
                                     std::make_shared<platform::FakeProtector>()};
  auto save = [&](const pairs::Pair& pair) {
    auto saved = context::save_identity_key(key, pair.secret, pair.public_key);
    if (!saved) std::cerr << "save: " << saved.message() << "\n";
    return saved.ok();
  };
  if (!save(pairs::first)) return 3;
  std::cout << "ready" << std::endl;
  if (std::strcmp(argv[2], "loop") == 0) {
    for (int round = 1;; ++round)
      if (!save(round % 2 ? pairs::second : pairs::first)) return 3;
  }
  testing::kill_points::arm(std::atol(argv[2]));
  const bool saved = save(pairs::second);
  const long counted = testing::kill_points::disarm();
  if (!saved) return 3;
  std::cout << "done " << counted << std::endl;
  return 0;
}
