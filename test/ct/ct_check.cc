// Runs the library's own operations on every implementation valgrind can execute, with the
// secrets marked undefined for valgrind's memcheck, which then reports each conditional jump and
// each memory address that depends on them. The library itself makes public the one value it
// tells its caller anyway, whether a message is authentic; here, only results that are public
// anyway are marked defined again, right before they are checked, so the program also fails when
// an operation computes the wrong bytes.
//
// Exit status: 0 when every result was right, 2 when one was wrong; memcheck's own
// --error-exitcode reports secret-dependent control flow or addresses.
#include <valgrind/memcheck.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/curve25519/curve25519.h"
#include "crypto/implementations.h"
#include "crypto/seal.h"

namespace {

using namespace tamberlin;
using Bytes = std::vector<std::uint8_t>;

void mark_secret(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

int failures = 0;
int paths = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "ct_check: WRONG RESULT: %s\n", what.c_str());
  ++failures;
}

// A result computed from a secret must still carry its mark in every byte; a byte that came out
// defined means the secret never reached it, and the run would check nothing there.
void expect_marked(const std::string& what, const void* p, std::size_t n) {
  if (!RUNNING_ON_VALGRIND || n == 0) return;
  std::vector<std::uint8_t> vbits(n);
  if (VALGRIND_GET_VBITS(p, vbits.data(), n) != 1) {
    fail(what + ": no validity bits");
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (vbits[i] == 0) {
      fail(what + ": byte " + std::to_string(i) + " does not depend on the secret");
      return;
    }
  }
}

void path(const std::string& name) {
  std::printf("ct_check: ran %s\n", name.c_str());
  ++paths;
}

Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  Bytes b(hex.size() / 2);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return b;
}

Key key_from_hex(std::string_view hex) {
  Key k{};
  const Bytes b = from_hex(hex);
  std::memcpy(k.bytes, b.data(), KEY_LEN);
  return k;
}

Key secret_key_from_hex(std::string_view hex) {
  Key k = key_from_hex(hex);
  mark_secret(k.bytes, KEY_LEN);
  return k;
}

// A copy of a result computed from marked data, made public so that it can be compared; the
// result itself stays marked.
Bytes public_copy(const std::string& what, const std::uint8_t* p, std::size_t n) {
  expect_marked(what, p, n);
  Bytes b(p, p + n);
  declassify(b.data(), b.size());
  return b;
}

void expect_bytes(const std::string& what, const std::uint8_t* value, std::size_t n, const Bytes& expected) {
  if (public_copy(what, value, n) != expected) fail(what);
}

void expect_key(const std::string& what, const Key& value, std::string_view hex) {
  expect_bytes(what, value.bytes, KEY_LEN, from_hex(hex));
}

void expect_same_key(const std::string& what, const Key& a, const Key& b) {
  expect_bytes(what, a.bytes, KEY_LEN, public_copy(what, b.bytes, KEY_LEN));
}

#ifdef TAMBERLIN_CT_LEAKY
// Planted leaks the checker has to catch: an early exit on a key bit, and a table looked up by a
// key byte the way table-driven AES does. The empty asm in one arm must run only when that arm
// is taken, so no compiler can turn the branch into a conditional move.
volatile int leak_taken, leak_not_taken;
std::uint8_t leak_table[256];

__attribute__((noinline)) void leak_branch_on_key_bit(const Key& k) {
  if (k.bytes[0] & 0x08) {
    __asm__ __volatile__("" ::: "memory");
    leak_taken = 1;
  } else {
    leak_not_taken = 1;
  }
}

__attribute__((noinline)) void leak_table_lookup(const Key& k) { leak_taken = leak_table[k.bytes[1]]; }
#endif

// RFC 8032 section 7.1 tests 1 and 2 as the two parties: seed, Ed25519 public key, and the X25519
// scalar and u they convert to.
struct Party {
  const char* seed;
  const char* ed25519_public;
  const char* scalar;
  const char* u;
};
constexpr Party ALICE = {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                         "307c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de94f",
                         "d85e07ec22b0ad881537c2f44d662d1a143cf830c57aca4305d85c7a90f6b62e"};
constexpr Party BOB = {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                       "68bd9ed75882d52815a97585caf4790a7f6c6b3b7f821c5e259a24b02e502e51",
                       "25c704c594b88afc00a76b69d1ed2b984d7e22550f3ed0802d04fbcd07d38d47"};
constexpr std::string_view ZERO_KEY = "0000000000000000000000000000000000000000000000000000000000000000";
// y = 1 makes 1 - y zero, the one input whose u is defined as 0.
constexpr std::string_view Y_ONE = "0100000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view BASE_U = "0900000000000000000000000000000000000000000000000000000000000000";

Key converted_secret(const Party& p) {
  Key secret = convert_secret_key(secret_key_from_hex(p.seed));
  expect_key(std::string("convert_secret_key of ") + p.seed, secret, p.scalar);
  return secret;
}

// The public key is public, but the conversion must not branch on it either: marking it also
// shows that nothing in the field arithmetic steers by its operands.
Key converted_public(const Party& p, const CurveImpl& impl) {
  Key u = convert_public_key(secret_key_from_hex(p.ed25519_public), impl);
  expect_key(std::string("convert_public_key [") + impl.name + "] of " + p.ed25519_public, u, p.u);
  return u;
}

// Both parties on one curve implementation: the conversion, X25519, and the message key the
// sealing operations are given, all from marked inputs. Returns the message key they share.
Key curve_paths(const CurveImpl& impl, const Key& alice, const Key& bob) {
  const std::string at = std::string(" [") + impl.name + "]";
  const Key alice_u = converted_public(ALICE, impl);
  const Key bob_u = converted_public(BOB, impl);
  expect_key("convert_public_key" + at + " of y = 1", convert_public_key(secret_key_from_hex(Y_ONE), impl), ZERO_KEY);
  path("convert_public_key" + at);

  // The peer's u comes out of the conversion still marked, so the ladder sees it undefined too.
  const Key shared = derive_shared_key(alice, bob_u, impl);
  expect_same_key("derive_shared_key" + at + " is symmetric", shared, derive_shared_key(bob, alice_u, impl));
  // The X25519 public key of the converted secret is the converted Ed25519 public key.
  expect_same_key("derive_shared_key" + at + " of the base point",
                  derive_shared_key(alice, secret_key_from_hex(BASE_U), impl), alice_u);
  expect_key("derive_shared_key" + at + " of a small-order u",
             derive_shared_key(alice, secret_key_from_hex(ZERO_KEY), impl), ZERO_KEY);
  path("derive_shared_key" + at);

  // From the seeds and the Ed25519 public keys, both ways round.
  const Key alice_to_bob = message_key(secret_key_from_hex(ALICE.seed), secret_key_from_hex(BOB.ed25519_public), impl);
  expect_same_key("message_key" + at + " is the shared key", alice_to_bob, shared);
  expect_same_key("message_key" + at + " is symmetric", alice_to_bob,
                  message_key(secret_key_from_hex(BOB.seed), secret_key_from_hex(ALICE.ed25519_public), impl));
  path("message_key" + at);
  return shared;
}

class Buffer final : public ResultSink {
 public:
  Bytes bytes;
  std::uint8_t* allocate(std::size_t length) override {
    bytes.assign(length, 0);
    return bytes.data();
  }
};

// Nonces are public; a set nonce keeps every implementation's output comparable.
Bytes next_nonce;
std::uint32_t set_nonce(std::span<std::uint8_t> out) {
  std::memcpy(out.data(), next_nonce.data(), out.size());
  return 0;
}

Bytes pattern_nonce(std::size_t seed) {
  Bytes n(NONCE_LEN);
  for (std::size_t i = 0; i < NONCE_LEN; ++i) n[i] = static_cast<std::uint8_t>(seed + 17 * i);
  return n;
}

// McGrew and Viega's AES-256 test case 15: a known answer for the block cipher and GHASH under a
// marked key and plaintext.
constexpr std::string_view TC15_KEY = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr std::string_view TC15_NONCE = "cafebabefacedbaddecaf888";
constexpr std::string_view TC15_PLAIN =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
constexpr std::string_view TC15_CIPHER =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
constexpr std::string_view TC15_TAG = "b094dac5d93471bdec1a502270e3cc6c";

// Around each implementation's widths: the soft pass of 4 blocks, AES-NI's 8, VAES's 16 and its
// block pairs, the fused chunks, and partial final blocks.
constexpr std::size_t LENGTHS[] = {0, 1, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300, 1000};

Bytes plaintext_of(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 131 + n);
  return p;
}

// seal_message under a marked key and plaintext. The sealed message is what gets sent: public,
// once it has been seen to carry the mark past its nonce.
Bytes sealed(const std::string& what, const Key& key, const Bytes& plain, const Bytes& nonce, const GcmImpl& impl) {
  Bytes secret_plain = plain;
  mark_secret(secret_plain.data(), secret_plain.size());
  next_nonce = nonce;
  Buffer sink;
  if (!seal_message(key, secret_plain, sink, set_nonce, impl).ok()) {
    fail(what + ": refused");
    return {};
  }
  if (sink.bytes.size() != plain.size() + SEAL_OVERHEAD) {
    fail(what + ": " + std::to_string(sink.bytes.size()) + " bytes");
    return {};
  }
  expect_marked(what, sink.bytes.data() + NONCE_LEN, plain.size() + TAG_LEN);
  declassify(sink.bytes.data(), sink.bytes.size());
  return sink.bytes;
}

// open_message under a marked key: the plaintext, or an error when it was refused.
void expect_opens(const std::string& what, const Key& key, const Bytes& message, const Bytes& plain,
                  const GcmImpl& impl) {
  Buffer sink;
  if (!open_message(key, message, sink, impl).ok())
    fail(what + " refused its own message");
  else
    expect_bytes(what + " plaintext", sink.bytes.data(), sink.bytes.size(), plain);
}

void expect_refused(const std::string& what, const Key& key, const Bytes& message, const GcmImpl& impl) {
  Buffer sink;
  if (open_message(key, message, sink, impl).ok()) fail(what + " was opened");
}

void gcm_paths(const GcmImpl& impl, const Key& shared_key, std::vector<Bytes>& reference) {
  const std::string at = std::string(" [") + impl.name + "]";
  {
    const Key key = secret_key_from_hex(TC15_KEY);
    const Bytes nonce = from_hex(TC15_NONCE);
    Bytes expected = nonce;
    for (const Bytes& part : {from_hex(TC15_CIPHER), from_hex(TC15_TAG)})
      expected.insert(expected.end(), part.begin(), part.end());
    const std::string what = "seal_message" + at + " of test case 15";
    const Bytes message = sealed(what, key, from_hex(TC15_PLAIN), nonce, impl);
    if (message != expected) fail(what);
    expect_opens("open_message" + at + " of test case 15", key, expected, from_hex(TC15_PLAIN), impl);
  }

  std::vector<Bytes> sealed_all;
  for (std::size_t i = 0; i < std::size(LENGTHS); ++i) {
    const std::string what = "seal_message" + at + " at length " + std::to_string(LENGTHS[i]);
    Bytes message = sealed(what, shared_key, plaintext_of(LENGTHS[i]), pattern_nonce(i), impl);
    // The first implementation, a software one, is the reference for the others.
    if (reference.size() <= i)
      reference.push_back(message);
    else if (message != reference[i])
      fail(what + " differs from " + gcm_available()[0]->name);
    sealed_all.push_back(std::move(message));
  }
  path("seal_message" + at);

  for (std::size_t i = 0; i < std::size(LENGTHS); ++i) {
    const std::size_t n = LENGTHS[i];
    const std::string what = "open_message" + at + " at length " + std::to_string(n);
    if (sealed_all[i].size() != n + SEAL_OVERHEAD) continue;  // already reported
    expect_opens(what, shared_key, sealed_all[i], plaintext_of(n), impl);

    // Forgeries: a bit of the tag, of the ciphertext or of the nonce changed. Each reaches the
    // tag comparison, and each must be refused there.
    struct Change {
      const char* what;
      std::size_t at;
      std::uint8_t bit;
      bool in_ciphertext;
    };
    const Change changes[] = {{"tag", NONCE_LEN + n + TAG_LEN - 1, 0x01, false},
                              {"ciphertext", NONCE_LEN + n / 2, 0x80, true},
                              {"nonce", 0, 0x10, false}};
    for (const Change& change : changes) {
      if (change.in_ciphertext && n == 0) continue;
      Bytes forged = sealed_all[i];
      forged[change.at] ^= change.bit;
      expect_refused(what + " with a changed " + change.what, shared_key, forged, impl);
    }
  }
  path("open_message, authentic and forged" + at);
}

// A registered implementation by its name, or nothing.
template <class Impl>
const Impl* registered_named(std::span<const Impl* const> registered, std::string_view name) {
  for (const Impl* impl : registered)
    if (name == impl->name) return impl;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Valgrind's CPUID hides ADX but its decoder runs MULX, ADCX and ADOX, so the caller that knows
  // the processor has them asks for that curve code by its registered name. Nothing like it
  // exists for VAES, which valgrind cannot run.
  std::vector<const CurveImpl*> curves(curve_available().begin(), curve_available().end());
  for (int i = 1; i < argc; ++i) {
    const CurveImpl* impl = nullptr;
    if (std::string_view(argv[i]) == "--with-curve" && i + 1 < argc)
      impl = registered_named(curve_registered(), argv[++i]);
    if (impl == nullptr) {
      std::fprintf(stderr, "usage: %s [--with-curve NAME]... (NAME: a registered curve implementation)\n", argv[0]);
      return 2;
    }
    bool listed = false;
    for (const CurveImpl* c : curves) listed = listed || c == impl;
    if (!listed) curves.push_back(impl);
  }

  if (!RUNNING_ON_VALGRIND)
    std::printf("ct_check: not under valgrind: only the results are checked, not the timing behaviour\n");
#ifdef TAMBERLIN_CT_LEAKY
  for (int i = 0; i < 256; ++i) leak_table[i] = static_cast<std::uint8_t>(i * 167 + 13);
#endif

  const Key alice = converted_secret(ALICE);
  const Key bob = converted_secret(BOB);
  path("convert_secret_key (SHA-512, clamp)");
#ifdef TAMBERLIN_CT_LEAKY
  leak_branch_on_key_bit(alice);
#endif

  std::string curve_names, gcm_names;
  Key shared_key{};
  bool first = true;
  for (const CurveImpl* impl : curves) {
    Key shared = curve_paths(*impl, alice, bob);
    if (first)
      shared_key = shared;
    else
      expect_same_key(std::string("derive_shared_key [") + impl->name + "] agrees with the first", shared,
                      shared_key);
    first = false;
    curve_names += curve_names.empty() ? impl->name : std::string(",") + impl->name;
  }
#ifdef TAMBERLIN_CT_LEAKY
  leak_table_lookup(shared_key);
#endif

  std::vector<Bytes> reference;
  for (const GcmImpl* impl : gcm_available()) {
    gcm_paths(*impl, shared_key, reference);
    gcm_names += gcm_names.empty() ? impl->name : std::string(",") + impl->name;
  }

  std::printf("ct_check: %d paths ran; curve: %s; gcm: %s\n", paths, curve_names.c_str(), gcm_names.c_str());
  if (failures > 0) {
    std::fprintf(stderr, "ct_check: %d wrong results\n", failures);
    return 2;
  }
  return 0;
}
