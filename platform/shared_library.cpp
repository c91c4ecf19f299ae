#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace quorvin::platform {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Never unloaded: types the library registers with GObject and its threads outlive any caller.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* reason = ::dlerror();
    return make_error(std::string("无法加载 ") + soname + "：" + (reason ? reason : "未知原因"));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::find(const char* name) {
  ::dlerror();
  void* address = ::dlsym(m_handle, name);
  if (!address && m_missing.empty()) m_missing = name;
  return address;
}

Result<void> SharedLibrary::complete() const {
  if (m_missing.empty()) return success();
  return make_error("无法加载 " + m_soname + "：缺少 " + m_missing);
}

}  // namespace quorvin::platform
