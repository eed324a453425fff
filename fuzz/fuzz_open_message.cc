// open_message on any key and any bytes. Input: key (32) || sealed (the rest).
//
// Every outcome is one of three: the short-message fault (under 12 bytes), the refusal, or a
// plaintext of length - 28 bytes that seals back, under its own nonce, to exactly the input.
// Every GCM implementation gives the same outcome, and it accepts exactly what OpenSSL accepts.
#include "fuzz_support.h"
#include "openssl_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  if (size < tamberlin::KEY_LEN) return 0;
  Input input(data, size);
  const tamberlin::Key key = input.key();
  const std::span<const std::uint8_t> sealed = input.rest();

  const auto impls = tamberlin::gcm_available();
  const Outcome first = open(key, sealed, *impls[0]);
  for (std::size_t i = 1; i < impls.size(); ++i) {
    const Outcome other = open(key, sealed, *impls[i]);
    if (!(other == first)) {
      std::printf("GCM implementations %s and %s open differently\n", impls[0]->name, impls[i]->name);
      print_outcome("first", first);
      print_outcome("other", other);
      FUZZ_REQUIRE(other == first);
    }
  }

  if (sealed.size() < tamberlin::NONCE_LEN) {
    FUZZ_REQUIRE(first.short_message(sealed.size()));
    return 0;
  }
  if (sealed.size() < tamberlin::SEAL_OVERHEAD) {
    FUZZ_REQUIRE(first.refused());
    return 0;
  }

  std::vector<std::uint8_t> reference;
  const bool verified = openssl::gcm_open(key.bytes, sealed, reference);
  if (!first.ok()) {
    FUZZ_REQUIRE(first.refused());
    FUZZ_REQUIRE(!verified);
    return 0;
  }
  FUZZ_REQUIRE(verified);
  FUZZ_REQUIRE(first.result.size() == sealed.size() - tamberlin::SEAL_OVERHEAD);
  FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(first.result), std::span<const std::uint8_t>(reference),
                    "opened plaintexts");
  const Outcome again = seal(key, sealed.data(), first.result, tamberlin::gcm_selected());
  FUZZ_REQUIRE(again.ok());
  FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(again.result), sealed, "resealed message");
  return 0;
}
