// A stand-in for the capture helper with scripted behaviours, chosen by QUORVIN_FAKE_HELPER_MODE.
// It takes the helper's one argument, the output PNG path. QUORVIN_FAKE_HELPER_MARK names a
// file it creates once it is in the scripted state, and whose ".go" sibling it waits for.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "capture/testing/fake_png.hpp"

namespace {

using quorvin::capture::testing::fake_png;

void mark() {
  if (const char* path = std::getenv("QUORVIN_FAKE_HELPER_MARK")) std::ofstream(path) << getpid();
}

void wait_for_go() {
  const char* path = std::getenv("QUORVIN_FAKE_HELPER_MARK");
  std::string go = std::string(path ? path : "") + ".go";
  while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void write_png(const char* output) { std::ofstream(output, std::ios::binary) << fake_png; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 3;
  const char* mode_value = std::getenv("QUORVIN_FAKE_HELPER_MODE");
  std::string_view mode = mode_value ? mode_value : "";
  if (mode == "png") {
    write_png(argv[1]);
    return 0;
  }
  if (mode == "cancel") return 0;
  if (mode == "empty") {
    std::ofstream(argv[1], std::ios::binary);
    return 0;
  }
  if (mode == "fail-long") {
    // Leading blank lines, then 500 characters of which the first 300 are kept.
    std::string text = "\n \n\t\n";
    for (int i = 0; i < 250; ++i) text += i % 2 ? "字" : "x";
    for (int i = 0; i < 250; ++i) text += "y";
    text += "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
  }
  if (mode == "fail-silent") {
    std::fputs("  \n", stderr);
    return 1;
  }
  if (mode == "flood") {
    // More than a pipe holds: the helper only ends when someone reads.
    std::string chunk(1024, 'e');
    for (int i = 0; i < 200; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    return 1;
  }
  if (mode == "hang") {
    mark();
    while (true) pause();
  }
  if (mode == "png-then-wait") {
    write_png(argv[1]);
    mark();
    wait_for_go();
    return 0;
  }
  if (mode == "environment") {
    // Answers what it was started with: its environment's back end and its open descriptors.
    std::string report = std::string("GDK_BACKEND=") + (std::getenv("GDK_BACKEND") ? std::getenv("GDK_BACKEND") : "");
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) report += " fd" + entry.path().filename().string();
    std::fputs(report.c_str(), stderr);
    return 1;
  }
  return 2;
}
