// Web links: which addresses are accepted, what is opened, and the failure texts.

#include "files/web_links.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::files {
namespace {

// Each row goes through validate_web_url alone, so no browser or dispatcher is involved. The
// accepted rows cover one rule or a few each, such as the dropped port 443 or backslashes read as
// slashes; the refused rows also fix which of the three messages appears.
TEST(WebLinks, AcceptanceAndNormalisation) {
  constexpr const char* control = "网页链接包含无效控制字符";
  constexpr const char* invalid = "网页链接无效";
  constexpr const char* scheme = "仅支持打开 HTTP/HTTPS 网页链接";
  struct Case {
    std::string input;
    std::string expected;  // the normalised address, or the message
    bool ok;
  };
  std::vector<Case> cases = {
      {"HTTPS://EXAMPLE.COM", "https://example.com/", true},
      {"http://Example.com/A/B?Q=1#Frag", "http://example.com/A/B?Q=1#Frag", true},
      {"https://example.com:443/x", "https://example.com/x", true},
      {"http://example.com:8080", "http://example.com:8080/", true},
      {"https://例子.测试/路径 x?q=值", "https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84%20x?q=%E5%80%BC", true},
      {"https://example.com/a/./b/../c", "https://example.com/a/c", true},
      {"https://user@example.com/", "https://user@example.com/", true},
      {"https://[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443/", true},
      {"http:\\\\example.com\\a", "http://example.com/a", true},
      {"https://example.com/\ttab", control, false},
      {"https://example.com/\u0085", control, false},
      {"https://example.com/\u007f", control, false},
      {"https://example.com/\u00a0ok", "https://example.com/%C2%A0ok", true},
      {"mailto:someone@example.com", scheme, false},
      {"file:///etc/passwd", scheme, false},
      {"javascript:alert(1)", scheme, false},
      {"ftp://example.com/", scheme, false},
      {"https//example.com", invalid, false},
      {"example.com", invalid, false},
      {"", invalid, false},
      {"https://", invalid, false},
      {"https://exa mple.com/", invalid, false},
      {"https:%066666666666000k", invalid, false},  // a control percent-encoded in the host
      {"https://a%7Fb.com/", invalid, false},
      {"https://example.com:99999/", invalid, false},
      {"https://example.com:8x/", invalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = validate_web_url(c.input);
    // A wrong verdict ends the test here, leaving later rows unchecked, because comparing an
    // address with a message would say little. A wrong text only marks its own row as failed.
    ASSERT_EQ(result.ok(), c.ok) << (result ? *result : result.message());
    EXPECT_EQ(result ? *result : result.message(), c.expected);
  }
}

// What is opened is the URL standard's normalised text: tests/fixtures/web-links/links.json holds
// inputs and what Node's URL (an implementation of the standard) makes of them.
TEST(WebLinks, NormaliseAsTheUrlStandardDoes) {
  // QUORVIN_LINKS_FIXTURE comes from outside this source and must expand to the path of the JSON
  // file.
  std::ifstream in(QUORVIN_LINKS_FIXTURE);
  ASSERT_TRUE(in) << QUORVIN_LINKS_FIXTURE;
  auto cases = platform::Json::parse(in);
  // The minimum keeps an emptied or badly shortened fixture from passing with hardly a comparison
  // made.
  ASSERT_GE(cases.size(), 30u);
  for (const auto& c : cases) {
    auto input = c["input"].get<std::string>();
    auto expected = c["normalised"].get<std::string>();
    auto result = validate_web_url(input);
    // The fixture writes "not a URL" for a refused input, so a refusal matches whatever its
    // message is; the message is printed only when the comparison fails.
    EXPECT_EQ(result ? *result : "not a URL", expected) << input << (result ? "" : ": " + result.message());
  }
}

// One code is taken from each group of the switch, and 0 stands for the codes that no case lists.
TEST(WebLinks, FailureTextsCarryTheCode) {
  EXPECT_EQ(open_failure_text(31),
            "网页协议未关联可用的浏览器，请在桌面设置 → 默认应用程序中设置网页浏览器（系统代码 31）");
  EXPECT_EQ(open_failure_text(2), "默认浏览器程序不存在，请修复或重新选择默认浏览器（系统代码 2）");
  EXPECT_EQ(open_failure_text(5), "系统拒绝打开浏览器，请检查权限或联系管理员检查安全策略（系统代码 5）");
  EXPECT_EQ(open_failure_text(29), "浏览器启动或通信失败，请关闭浏览器后重试（系统代码 29）");
  EXPECT_EQ(open_failure_text(0), "无法启动默认浏览器，请检查系统默认应用或复制链接访问（系统代码 0）");
}

using shell::testing::DispatchTest;

// Runs the whole command through the dispatcher: an accepted address answers null, a refused one
// answers the text from the check.
TEST_F(DispatchTest, OpenWebUrlOpensOnlyCheckedAddresses) {
  auto opened = call("open_web_url", {{"url", "HTTPS://Example.COM"}});
  EXPECT_EQ(opened.kind, "json") << opened.error;
  EXPECT_TRUE(opened.value.is_null());

  // Refused addresses reach no opener.
  EXPECT_EQ(call("open_web_url", {{"url", "file:///etc/passwd"}}).error, "仅支持打开 HTTP/HTTPS 网页链接");
  // The newline at the end is refused rather than trimmed.
  EXPECT_EQ(call("open_web_url", {{"url", "https://a.example/\n"}}).error, "网页链接包含无效控制字符");
  // Comparing the full list shows both that the normalised form was opened and that the two
  // refused links left no entry.
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://example.com/"});

  app->fail_opens(platform::OpenUrlFailure{31});
  EXPECT_EQ(call("open_web_url", {{"url", "https://example.com/x"}}).error, open_failure_text(31));
  // The address passed the check but its opening failed, so the list still holds just the first
  // one.
  EXPECT_EQ(app->opened_urls().size(), 1u);
}

}  // namespace
}  // namespace quorvin::files
