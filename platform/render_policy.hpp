#pragma once
// Which of WebKit's hardware-acceleration policies suits the machine's GL renderer.

#include <string_view>

namespace quorvin::platform {

enum class AccelerationPolicy {
  platform_default,  // WebKit's own choice (compositing on the GPU)
  never,             // no accelerated compositing: pages are painted into shared memory
};

/// `never` for a software GL renderer (llvmpipe, softpipe, swrast, lavapipe, also under zink):
/// there the compositor's layers are drawn by the CPU anyway and cost the web process about
/// 95 MiB. Any other renderer, an empty name included (none found), keeps the default.
AccelerationPolicy acceleration_policy_for_renderer(std::string_view renderer);

}  // namespace quorvin::platform
