/*
 * Parses JSON with the library's parser and watches its events for repeated keys. The callback
 * keeps a stack of the open objects and arrays, and the first repeat ends the parse by an
 * exception that becomes an error result here.
 */
#include "platform/json.hpp"

#include <set>
#include <vector>

namespace quorvin::platform {
namespace {

struct DuplicateFound {};

// One object or array being parsed, outermost first.
struct OpenValue {
  bool object = false;
  std::set<std::string, std::less<>> keys;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, JsonDuplicate* duplicate) {
  // The library's parser would skip this mark silently, so it is refused beforehand.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return make_error("expected value at line 1 column 1");
  std::vector<OpenValue> open;
  JsonDuplicate found;
  auto track = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open.push_back(OpenValue{event == Json::parse_event_t::object_start, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open.empty()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        // Noted before the duplicate test: in {"a":{"b":1,"b":2}} the second b is reported under
        // a, and a repeated top-level key under itself.
        if (open.size() == 1 && open.front().object) found.top_level_key = key;
        if (!open.back().keys.insert(key).second) {
          found.key = key;
          throw DuplicateFound{};
        }
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), track);
  } catch (const DuplicateFound&) {
    if (duplicate) *duplicate = found;
    return make_error("duplicate field `" + found.key + "`");
  } catch (const Json::exception& error) {
    return make_error(error.what());
  }
}

}  // namespace quorvin::platform
