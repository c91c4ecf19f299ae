// The device-name and identity-key commands through the page transport and the program's table.

#include <stdlib.h>

#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

using KeyCommands = DispatchTest;

TEST_F(KeyCommands, DeviceNameAndIdentityKeyAreProvided) {
  ::setenv("COMPUTERNAME", "  DESKTOP-7Q  ", 1);
  auto name = call("get_device_name", Json::object());
  EXPECT_EQ(name.kind, "json");
  EXPECT_EQ(name.value, "Linux (DESKTOP-7Q)");
  ::unsetenv("COMPUTERNAME");

  // The fixture's key path lies in a directory that does not exist.
  auto loaded = call("load_identity_key", Json::object());
  EXPECT_EQ(loaded.kind, "json");
  EXPECT_EQ(loaded.value, nullptr);

  const std::string half(43, 'a');
  auto short_half = call("save_identity_key", Json{{"secret", half.substr(1)}, {"public", half}});
  EXPECT_EQ(short_half.error, "身份密钥长度无效");
  auto bad_alphabet = call("save_identity_key", Json{{"secret", half}, {"public", half.substr(1) + "="}});
  EXPECT_EQ(bad_alphabet.error, "设备身份密钥格式无效");
  // The fixture's state has no protector: the key is never written in clear.
  auto unprotected = call("save_identity_key", Json{{"secret", half}, {"public", half}});
  EXPECT_EQ(unprotected.error, "身份密钥无法保存：没有可用的数据保护服务");
}

}  // namespace
}  // namespace quorvin::shell::testing
