// The child of the keyring crash test, on the test's session bus. "login": saves the first
// remembered login, prints "ready" and saves the two logins by turns until it is killed.
// "data-key": prints "ready" and, until it is killed, deletes the data-protection key and seals
// a blob, which makes and stores a new key each time (as the first seal on a fresh keyring does).

#include <cstring>
#include <iostream>

#include "context/remembered_login.hpp"
#include "platform/libsecret/secret_service_store.hpp"
#include "platform/libsecret/user_data_protector.hpp"
#include "tests/keyring/keyring_crash_texts.hpp"

int main(int argc, char** argv) {
  using namespace quorvin;
  namespace texts = testing::keyring_crash;
  if (argc != 2) {
    std::cerr << "usage: keyring_crash_child login|data-key\n";
    return 2;
  }
  auto store = std::make_shared<platform::SecretServiceStore>(std::string(texts::service));
  if (std::strcmp(argv[1], "login") == 0) {
    if (!context::save_login_credential(*store, texts::first_login)) return 3;
    std::cout << "ready" << std::endl;
    for (int round = 1;; ++round)
      if (auto saved = context::save_login_credential(*store, round % 2 ? texts::second_login : texts::first_login);
          !saved) {
        std::cerr << "save: " << saved.message() << "\n";
        return 3;
      }
  }
  std::cout << "ready" << std::endl;
  const std::uint8_t plain[] = {1, 2, 3};
  for (;;) {
    if (!store->remove(texts::service, texts::data_key_user)) return 3;
    platform::AesGcmUserDataProtector protector(store, std::string(texts::service), std::string(texts::data_key_user));
    if (auto sealed = protector.protect("upload-key", plain); !sealed) {
      std::cerr << "seal: " << sealed.message() << "\n";
      return 3;
    }
  }
}
