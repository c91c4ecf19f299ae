/*
 * Chooses the compositing policy by searching the lower-cased GL renderer string for the names of
 * known software renderers.
 */
#include "platform/render_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvin::platform {

AccelerationPolicy acceleration_policy_for_renderer(std::string_view renderer) {
  std::string name(renderer);
  // tolower is undefined for negative values, hence the unsigned parameter.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::string_view software[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"};
  for (auto marker : software)
    if (name.find(marker) != std::string::npos) return AccelerationPolicy::never;
  return AccelerationPolicy::platform_default;
}

}  // namespace quorvin::platform
