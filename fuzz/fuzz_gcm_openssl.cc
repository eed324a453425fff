// Sealing against OpenSSL's AES-256-GCM. Input: key (32) || IV (12) || plaintext (the rest).
//
// On every GCM implementation seal_message with the IV as nonce gives exactly OpenSSL's
// IV || ciphertext || tag (no associated data), and open_message opens OpenSSL's output.
#include "fuzz_support.h"
#include "openssl_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  if (size < tamberlin::KEY_LEN + tamberlin::NONCE_LEN) return 0;
  Input input(data, size);
  const tamberlin::Key key = input.key();
  const std::uint8_t* iv = input.take(tamberlin::NONCE_LEN);
  const std::span<const std::uint8_t> plaintext = input.rest();

  const std::vector<std::uint8_t> reference = openssl::gcm_seal(key.bytes, iv, plaintext);
  for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available()) {
    const Outcome sealed = seal(key, iv, plaintext, *impl);
    FUZZ_REQUIRE(sealed.ok());
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(sealed.result), std::span<const std::uint8_t>(reference),
                      impl->name);

    const Outcome opened = open(key, reference, *impl);
    if (!opened.ok()) {
      std::printf("%s refused OpenSSL's sealed message\n", impl->name);
      print_outcome("opened", opened);
      FUZZ_REQUIRE(opened.ok());
    }
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(opened.result), plaintext, impl->name);
  }
  return 0;
}
