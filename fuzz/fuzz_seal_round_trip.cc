// seal_message then open_message. Input: key (32) || nonce (12) || flip position (4) ||
// implementations (1) || plaintext (the rest).
//
// The message is sealed on one GCM implementation and opened on another (both picked by the
// input); it opens to the plaintext. With any one bit flipped, the last byte cut off or a byte
// appended, it is refused.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  constexpr std::size_t HEAD = tamberlin::KEY_LEN + tamberlin::NONCE_LEN + 4 + 1;
  if (size < HEAD) return 0;
  Input input(data, size);
  const tamberlin::Key key = input.key();
  const std::uint8_t* nonce = input.take(tamberlin::NONCE_LEN);
  const std::uint32_t flip = input.u32();
  const std::uint8_t choice = input.byte();
  const std::span<const std::uint8_t> plaintext = input.rest();

  const auto impls = tamberlin::gcm_available();
  const tamberlin::GcmImpl& sealer = *impls[(choice & 0x0F) % impls.size()];
  const tamberlin::GcmImpl& opener = *impls[(choice >> 4) % impls.size()];

  const Outcome sealed = seal(key, nonce, plaintext, sealer);
  FUZZ_REQUIRE(sealed.ok());
  const std::span<const std::uint8_t> message(sealed.result);
  FUZZ_REQUIRE(message.size() == plaintext.size() + tamberlin::SEAL_OVERHEAD);
  FUZZ_REQUIRE_SAME(message.first(tamberlin::NONCE_LEN), std::span<const std::uint8_t>(nonce, tamberlin::NONCE_LEN),
                    "nonce at the head");

  const Outcome opened = open(key, message, opener);
  if (!opened.ok()) {
    std::printf("sealed on %s, refused on %s\n", sealer.name, opener.name);
    print_outcome("opened", opened);
    FUZZ_REQUIRE(opened.ok());
  }
  FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(opened.result), plaintext, "opened plaintext");

  std::vector<std::uint8_t> altered(message.begin(), message.end());
  const std::size_t bit = flip % (altered.size() * 8);
  altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  const Outcome flipped = open(key, altered, opener);
  if (!flipped.refused()) {
    std::printf("bit %zu flipped (sealed on %s, opened on %s)\n", bit, sealer.name, opener.name);
    print_outcome("opened", flipped);
    FUZZ_REQUIRE(flipped.refused());
  }

  const Outcome cut = open(key, message.first(message.size() - 1), opener);
  FUZZ_REQUIRE(cut.refused());
  altered.assign(message.begin(), message.end());
  altered.push_back(static_cast<std::uint8_t>(flip >> 24));
  const Outcome extended = open(key, altered, opener);
  FUZZ_REQUIRE(extended.refused());
  return 0;
}
