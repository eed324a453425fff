// The newest OpenSSL this machine has is the one node bundles (node exports its libcrypto to
// addons), not the system's. This addon, loaded by that node, times AES-256-GCM sealing in
// node's OpenSSL and in the core library side by side in one process, so that the JavaScript
// driver (bench/newest-openssl.js) can interleave them. Built against the system's OpenSSL 3
// headers, whose EVP interface is the same across 3.x; its symbols resolve to node's at load.
#include <node_api.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/gcm/gcm.h"
#include "crypto/implementations.h"
#include "crypto/random/random.h"
#if defined(__x86_64__)
#include <x86intrin.h>

#include "limits_x86_64.h"
#endif

namespace {

std::uint64_t ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

// One way of sealing `n` bytes, `iterations` times over, one key, a new nonce each message.
struct Case {
  std::string name;
  const tamberlin::GcmImpl* impl;  // null: node's OpenSSL, or a limit loop
  void (*limit)(int blocks);
};

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> out{{"openssl", nullptr, nullptr}};
    bool aesni = false, vaes512 = false;
    for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available()) {
      out.push_back({std::string("tamberlin_") + impl->name, impl, nullptr});
      aesni |= std::strcmp(impl->name, "aesni") == 0;
      vaes512 |= std::strcmp(impl->name, "vaes512") == 0;
    }
#if defined(__x86_64__)
    if (aesni) out.push_back({"limit/stitched", nullptr, tamberlin_bench::limit_stitched});
    if (vaes512) out.push_back({"limit/stitched512", nullptr, tamberlin_bench::limit_stitched512});
#endif
    return out;
  }();
  return all;
}

bool seal_openssl(const tamberlin::Key& key, std::size_t n, std::uint64_t iterations, std::vector<std::uint8_t>& in,
                  std::vector<std::uint8_t>& out) {
  std::uint8_t nonce[12] = {};
  std::uint8_t tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1;
  for (std::uint64_t i = 0; ok && i < iterations; ++i) {
    ++nonce[0];
    int len = 0, final_len = 0;
    ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 &&
         EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) == 1 &&
         EVP_EncryptFinal_ex(ctx, out.data() + len, &final_len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    __asm__ __volatile__("" : : "r"(tag) : "memory");
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void seal_core(const tamberlin::Key& key, const tamberlin::GcmImpl& impl, std::size_t n, std::uint64_t iterations,
               std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  std::uint8_t nonce[tamberlin::NONCE_LEN] = {};
  std::uint8_t tag[tamberlin::TAG_LEN];
  tamberlin::Gcm gcm(key, impl);
  for (std::uint64_t i = 0; i < iterations; ++i) {
    ++nonce[0];
    gcm.seal(nonce, in.data(), out.data(), n, tag);
    __asm__ __volatile__("" : : "r"(tag) : "memory");
  }
}

napi_value throw_error(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

// names() -> the cases, in order.
napi_value names(napi_env env, napi_callback_info) {
  napi_value list;
  napi_create_array(env, &list);
  std::uint32_t i = 0;
  for (const Case& c : cases()) {
    napi_value name;
    napi_create_string_utf8(env, c.name.data(), c.name.size(), &name);
    napi_set_element(env, list, i++, name);
  }
  return list;
}

// run(index, bytes, iterations) -> [seconds, TSC ticks] for the whole loop.
napi_value run(napi_env env, napi_callback_info info) {
  std::size_t argc = 3;
  napi_value argv[3];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  std::uint32_t index = 0;
  std::int64_t bytes = 0, iterations = 0;
  if (argc != 3 || napi_get_value_uint32(env, argv[0], &index) != napi_ok ||
      napi_get_value_int64(env, argv[1], &bytes) != napi_ok || napi_get_value_int64(env, argv[2], &iterations) != napi_ok ||
      index >= cases().size() || bytes <= 0 || bytes % 512 != 0 || iterations <= 0)
    return throw_error(env, "run(index, bytes: a positive multiple of 512, iterations)");
  const Case& c = cases()[index];
  const auto n = static_cast<std::size_t>(bytes);
  std::vector<std::uint8_t> in(n, 0x5a), out(n + 16);
  tamberlin::Key key;
  if (tamberlin::fill_random(std::span<std::uint8_t>(key.bytes)) != 0) return throw_error(env, "fill_random failed");
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t c0 = ticks();
  if (c.limit != nullptr) {
    for (std::int64_t i = 0; i < iterations; ++i) c.limit(static_cast<int>(n / 16));
  } else if (c.impl != nullptr) {
    seal_core(key, *c.impl, n, static_cast<std::uint64_t>(iterations), in, out);
  } else if (!seal_openssl(key, n, static_cast<std::uint64_t>(iterations), in, out)) {
    return throw_error(env, "EVP aes-256-gcm failed");
  }
  const std::uint64_t c1 = ticks();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  napi_value result, s, t;
  napi_create_array_with_length(env, 2, &result);
  napi_create_double(env, seconds, &s);
  napi_create_double(env, static_cast<double>(c1 - c0), &t);
  napi_set_element(env, result, 0, s);
  napi_set_element(env, result, 1, t);
  return result;
}

napi_value init(napi_env env, napi_value exports) {
  const char* version = OpenSSL_version(OPENSSL_VERSION);
  napi_value v, fn;
  napi_create_string_utf8(env, version, NAPI_AUTO_LENGTH, &v);
  napi_set_named_property(env, exports, "openssl", v);
  napi_create_function(env, "names", NAPI_AUTO_LENGTH, names, nullptr, &fn);
  napi_set_named_property(env, exports, "names", fn);
  napi_create_function(env, "run", NAPI_AUTO_LENGTH, run, nullptr, &fn);
  napi_set_named_property(env, exports, "run", fn);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
