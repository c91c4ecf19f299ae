#pragma once
// The bundles of the update crash test: each file's text names its bundle, so that a served
// mixture of two shows.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/zip_writer.hpp"

namespace quorvin::testing::update_crash {

struct Bundle {
  std::string version;
  std::string tag;  // in every file's text
};

inline const Bundle first{"30.0.1", "first"};
inline const Bundle staged{"30.0.2", "staged"};
inline const Bundle second{"30.0.2", "second"};

/// The request paths of a bundle's files and their bytes.
inline std::vector<std::pair<std::string, std::string>> files_of(const Bundle& bundle) {
  return {
      {"release.json", R"({"schemaVersion":1,"resVersion":")" + bundle.version + R"("})"},
      {"index.html", "<html>" + bundle.tag + "</html>"},
      // Larger than one unpack buffer, so that it takes several writes.
      {"assets/app.js", "// " + bundle.tag + "\n" + std::string(200 * 1024, bundle.tag[0])},
      {"assets/app.css", "/* " + bundle.tag + " */"},
      {"assets/fonts/a.woff2", bundle.tag + std::string(3000, '.')},
  };
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes the bundle's archive into `dir` and answers its path.
inline std::filesystem::path write_archive(const std::filesystem::path& dir, const Bundle& bundle) {
  std::filesystem::create_directories(dir);
  std::vector<ZipFixtureEntry> entries;
  for (auto& [name, data] : files_of(bundle)) entries.push_back(ZipFixtureEntry{.name = name, .data = data});
  auto path = dir / (bundle.tag + ".zip");
  write_zip_fixture(path, entries);
  return path;
}

}  // namespace quorvin::testing::update_crash
