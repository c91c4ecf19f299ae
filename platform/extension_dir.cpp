/*
 * Locates the web extension folder relative to the running executable and checks who could alter
 * it. The check returns a message for the user, or nothing when both folder and module pass.
 */
#include "platform/extension_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvin::platform {

std::filesystem::path installed_extension_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // An executable in /usr/bin gives /usr/lib/quorvin/web-extensions; the ".." is resolved in the
  // text alone.
  return (exe.parent_path() / ".." / "lib" / "quorvin" / "web-extensions").lexically_normal();
}

std::optional<std::string> extension_dir_refusal(const std::filesystem::path& dir, const std::string& module) {
  for (const auto& path : {dir, dir / module}) {
    struct stat info {};
    // stat follows links, so the owner and mode tested are those of the link's destination.
    if (::stat(path.c_str(), &info) != 0)
      return "网页扩展无法检查，未加载：" + path.string() + "：" + std::strerror(errno);
    if (info.st_uid != 0 && info.st_uid != ::getuid())
      return "网页扩展不属于 root 或当前用户，未加载：" + path.string();
    // Mode 0755 passes, while 0775 is refused for its group write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "网页扩展可被其他用户修改，未加载：" + path.string();
  }
  return std::nullopt;
}

}  // namespace quorvin::platform
