#pragma once
// Libraries that only some features need (the updater's HTTP client and archive reader, the
// tray's menu library) are opened on first use by their Debian runtime soname instead of being
// linked: each pulls in its own dependencies (libcurl alone brings a dozen), and the loader
// would otherwise map and relocate all of them before `main` on every start.
//
// A library stays open for the life of the process once opened; its entry points are looked up
// into a table of function pointers typed from the library's own header, so a call through the
// table checks its arguments exactly as a linked call would.

#include <string>
#include <utility>

#include "platform/result.hpp"

namespace quorvin::platform {

class SharedLibrary {
 public:
  /// Opens `soname` (e.g. "libcurl.so.4") with every symbol bound now; the error names the
  /// library and the loader's reason.
  static Result<SharedLibrary> open(const char* soname);

  /// Looks up `name` into `slot`; false (and `missing()` names it) when the library lacks it.
  template <class Function>
  bool bind(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(find(name));
    return slot != nullptr;
  }

  /// The first entry point `bind` did not find, or empty.
  const std::string& missing() const { return m_missing; }
  /// "无法加载 <soname>：缺少 <symbol>" when an entry point was missing.
  Result<void> complete() const;

 private:
  explicit SharedLibrary(void* handle, std::string soname) : m_handle(handle), m_soname(std::move(soname)) {}
  void* find(const char* name);

  void* m_handle;
  std::string m_soname;
  std::string m_missing;
};

}  // namespace quorvin::platform
