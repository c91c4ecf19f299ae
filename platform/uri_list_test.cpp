// The uri-list reader of the clipboard and of drops.

#include "platform/uri_list.hpp"

#include <gtest/gtest.h>

namespace quorvin::platform {
namespace {

TEST(UriList, EntriesAreLinesWithoutCommentsOrLineEnds) {
  using List = std::vector<std::string>;
  EXPECT_EQ(uri_list_entries(""), List{});
  // The first CRLF ends the comment and the second ends an empty line; neither yields an entry.
  EXPECT_EQ(uri_list_entries("# only a comment\r\n\r\n"), List{});
  EXPECT_EQ(uri_list_entries("file:///a\r\nfile:///b\nfile:///c"), (List{"file:///a", "file:///b", "file:///c"}));
  // A lone CR ends an entry too: no entry carries one into a path.
  EXPECT_EQ(uri_list_entries("file:///a\rfile:///b\r\r\n#x\r\n"), (List{"file:///a", "file:///b"}));
  EXPECT_EQ(uri_list_entries(" file:///a \r\n"), List{" file:///a "});
}

TEST(UriList, OnlyAbsoluteLocalFileUrlsNameAPath) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///tmp/x?query#part", "/tmp/x"},
      {"file:///%E6%96%87.txt", "/文.txt"},
      {"file://server/share/x", std::nullopt},
      {"file:/tmp/x", std::nullopt},
      {"file:tmp/x", std::nullopt},
      {"file://", std::nullopt},
      {"file:///tmp/%00x", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"/tmp/x", std::nullopt},
      {".ssh/id", std::nullopt},
      {"FILE:///tmp/x", std::nullopt},
      {"https://example.invalid/x", std::nullopt},
  };
  // The streamed URI tells which row failed, as EXPECT_EQ goes on to the remaining rows.
  for (const auto& c : cases) EXPECT_EQ(file_uri_local_path(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace quorvin::platform
