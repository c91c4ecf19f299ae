// The device name and its host-name rules.

#include <gtest/gtest.h>

#include <map>

#include "shell/device_name.hpp"

namespace quorvin::shell {
namespace {

// A variable missing from env counts as unset, while one mapped to "" is set but blank. host is
// the bare expected name, without the "Linux (...)" around it.
struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> system;
  std::string host;
};

TEST(DeviceName, HostRuleTable) {
  // In the "not UTF-8" row, 0xFF cannot occur in UTF-8 and 0xC3 is a lead byte without its
  // continuation, so both variables are skipped and the system's "office-pc\n" is trimmed to
  // "office-pc".
  const Case cases[] = {
      {"COMPUTERNAME trimmed", {{"COMPUTERNAME", "  DESKTOP-7Q  "}, {"HOSTNAME", "other"}}, "kernel", "DESKTOP-7Q"},
      {"blank COMPUTERNAME falls to HOSTNAME",
       {{"COMPUTERNAME", "   "}, {"HOSTNAME", "build-pc"}},
       "kernel",
       "build-pc"},
      {"empty COMPUTERNAME", {{"COMPUTERNAME", ""}, {"HOSTNAME", "build-pc"}}, "kernel", "build-pc"},
      {"not UTF-8 falls through", {{"COMPUTERNAME", "pc\xFF"}, {"HOSTNAME", "\xC3"}}, "office-pc\n", "office-pc"},
      {"Unicode white space is trimmed", {{"HOSTNAME", "\xE3\x80\x80工作站\xC2\xA0"}}, std::nullopt, "工作站"},
      {"inner spaces are kept", {{"HOSTNAME", " my  box "}}, std::nullopt, "my  box"},
      {"system host name", {}, "office-pc\n", "office-pc"},
      {"blank system host name", {{"HOSTNAME", "\t\n"}}, " \n", "未知主机"},
      {"no system host name", {}, std::nullopt, "未知主机"},
      {"system host name not UTF-8", {}, "\xFE", "未知主机"},
  };
  for (const auto& c : cases) {
    HostNameSources sources{
        [&](const char* name) -> std::optional<std::string> {
          auto it = c.env.find(name);
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        },
        [&] { return c.system; },
    };
    EXPECT_EQ(device_host_name(sources), c.host) << c.name;
    EXPECT_EQ(get_device_name(sources), "Linux (" + c.host + ")") << c.name;
  }
}

TEST(DeviceName, ProcessSourcesReadTheEnvironmentAfreshAndNeverFail) {
  ::setenv("COMPUTERNAME", " first ", 1);
  EXPECT_EQ(get_device_name(), "Linux (first)");
  ::setenv("COMPUTERNAME", "second", 1);
  // The default sources call getenv on each lookup, so the new value shows at once. COMPUTERNAME
  // is asked first, which keeps the machine's own HOSTNAME out of the result.
  EXPECT_EQ(get_device_name(), "Linux (second)");
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  // gethostname(2) always answers something here; the name has its form either way.
  auto name = get_device_name();
  EXPECT_EQ(name.rfind("Linux (", 0), 0u);
  EXPECT_EQ(name.back(), ')');
  // Longer than the form with an empty host, so at least one byte stands between the brackets; the
  // fallback text passes too.
  EXPECT_GT(name.size(), std::string("Linux ()").size());
}

}  // namespace
}  // namespace quorvin::shell
