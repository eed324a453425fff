// The sealed-message format: nonce (12) || AES-256-GCM ciphertext || tag (16), no associated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gcm/gcm.h"
#include "implementations.h"
#include "key.h"
#include "random/random.h"

namespace tamberlin {

inline constexpr std::size_t SEAL_OVERHEAD = NONCE_LEN + TAG_LEN;

// What became of a sealing or an opening. The caller decides what the user is told.
struct SealOutcome {
  enum class Kind {
    ok,
    too_long,       // more than GCM_MAX_TEXT bytes of text
    short_message,  // sealed message under NONCE_LEN bytes; detail: its length
    refused,        // too short for a tag, too long, or not authentic
    random_failed,  // the random source failed; detail: the system's error code
  };
  Kind kind;
  std::uint64_t detail = 0;

  bool ok() const { return kind == Kind::ok; }
};

// Gives the storage a result is written into, so that it can be the caller's final buffer.
// allocate gives storage or leaves by an exception of the caller's (a host that refuses the
// buffer): everything secret that sealing holds then is owned by objects that wipe it when they
// are destroyed, so unwinding through sealing leaves nothing behind.
class ResultSink {
 public:
  // Storage for exactly `length` bytes.
  virtual std::uint8_t* allocate(std::size_t length) = 0;

 protected:
  ~ResultSink() = default;
};

using NonceSource = std::uint32_t (*)(std::span<std::uint8_t>);

// The key two holders share: X25519 of the converted own seed and the converted peer public key.
Key message_key(const Key& seed, const Key& peer_ed25519_public, const CurveImpl& impl = curve_selected());

// Seals under a fresh nonce: the random source is drawn first, then the length is checked.
SealOutcome seal_message(const Key& key, std::span<const std::uint8_t> plaintext, ResultSink& result,
                         NonceSource nonce = fill_random, const GcmImpl& impl = gcm_selected());

// Opens into the result only after the tag has been verified over a private copy of the
// ciphertext, so bytes that change under it during the call can never come out unauthenticated.
// A refused message leaves the result's storage wiped.
SealOutcome open_message(const Key& key, std::span<const std::uint8_t> sealed, ResultSink& result,
                         const GcmImpl& impl = gcm_selected());

}  // namespace tamberlin
