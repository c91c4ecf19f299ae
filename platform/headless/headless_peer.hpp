#pragma once
// The headless twin of the peer connections (platform/peer.hpp): two connections of one process
// are paired through their descriptions, as two devices are through the service. An offer names
// its connection; the answer set on the offering side connects the two, and every channel made
// before then opens on both. Events come in order from one thread of the twin's own.

#include <memory>

#include "platform/peer.hpp"

namespace quorvin::platform::headless {

class TwinPeerFactory : public PeerFactory {
 public:
  TwinPeerFactory();
  ~TwinPeerFactory() override;

  Result<void> available() override;
  Result<std::shared_ptr<PeerConnection>> create(PeerEvents events) override;

  // Test helpers.
  /// Makes available() fail (no plugins) from now on, or no longer.
  void set_available(bool available);
  /// Waits until every event posted so far was delivered.
  void drain();
  /// The connections made and not yet closed.
  std::size_t live() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace quorvin::platform::headless
