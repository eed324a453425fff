// Native benchmarks of the core primitives, with OpenSSL's libcrypto as the peer to beat.
//
// Besides time, every case reports TSC ticks per byte (GCM) or per operation. The TSC counts at
// the processor's nominal frequency whatever the clock really runs at, so under boost the true
// core cycles per byte are higher by the boost ratio. The measured TSC rate is in the context
// block of the output ("tsc_ghz"). On AArch64 the ticks are the generic timer's virtual count
// (CNTVCT_EL0), which runs at a fixed rate well below the core clock (tens of MHz to 1 GHz): a
// coarse tick, still comparable between peers on one machine.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "crypto/curve25519/curve25519.h"
#include "crypto/cpu/cpu.h"
#include "crypto/gcm/gcm.h"
#include "crypto/implementations.h"
#include "crypto/random/random.h"
#include "crypto/seal.h"
#if defined(__x86_64__) || defined(_M_X64)
#include "limits_x86_64.h"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#define BENCH_HAVE_TSC 1
#elif defined(__aarch64__)
#define BENCH_HAVE_TSC 1
#else
#define BENCH_HAVE_TSC 0
#endif

namespace {

using tamberlin::Key;

std::uint64_t tsc_now() {
#if defined(__aarch64__)
  std::uint64_t v;
  // ISB: the count is read after the work before it, not early.
  __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(v) : : "memory");
  return v;
#elif BENCH_HAVE_TSC
  return __rdtsc();
#else
  return 0;
#endif
}

// Ticks per second of the TSC, measured against the steady clock over a short sleep-free spin.
double tsc_hz() {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  const std::uint64_t c0 = tsc_now();
  while (clock::now() - t0 < std::chrono::milliseconds(100)) {
  }
  const auto t1 = clock::now();
  const std::uint64_t c1 = tsc_now();
  return static_cast<double>(c1 - c0) / std::chrono::duration<double>(t1 - t0).count();
}

// Spans a benchmark's timing loop; the ticks go into a counter divided by iterations × units.
class TscSpan {
 public:
  TscSpan() : start_(tsc_now()) {}
  void report(benchmark::State& state, const char* name, double units_per_iteration) const {
    if (!BENCH_HAVE_TSC || state.iterations() == 0) return;
    const double ticks = static_cast<double>(tsc_now() - start_);
    state.counters[name] = benchmark::Counter(ticks / (static_cast<double>(state.iterations()) * units_per_iteration));
  }

 private:
  std::uint64_t start_;
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "native_bench: %s failed\n", what);
  std::exit(1);
}

Key random_key() {
  Key k;
  if (tamberlin::fill_random(std::span<std::uint8_t>(k.bytes)) != 0) die("fill_random");
  return k;
}


// ---- key agreement

void x25519_tamberlin(benchmark::State& state) {
  Key secret = random_key();
  Key peer = random_key();
  TscSpan tsc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(secret.bytes);
    benchmark::DoNotOptimize(peer.bytes);
    Key shared = tamberlin::derive_shared_key(secret, peer);
    benchmark::DoNotOptimize(shared.bytes);
  }
  tsc.report(state, "tsc_per_op", 1);
}

EVP_PKEY* openssl_x25519_key(const Key& k, bool is_private) {
  EVP_PKEY* p = is_private ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.bytes, sizeof k.bytes)
                           : EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, k.bytes, sizeof k.bytes);
  if (p == nullptr) die("EVP_PKEY_new_raw_*_key");
  return p;
}

void openssl_derive(EVP_PKEY* secret, EVP_PKEY* peer, std::uint8_t out[32]) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(secret, nullptr);
  std::size_t len = 32;
  if (ctx == nullptr || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1 ||
      EVP_PKEY_derive(ctx, out, &len) != 1 || len != 32)
    die("EVP_PKEY_derive");
  EVP_PKEY_CTX_free(ctx);
}

// Keys already held as EVP_PKEYs: the cheapest way to use OpenSSL's X25519.
void x25519_openssl_ready(benchmark::State& state) {
  EVP_PKEY* secret = openssl_x25519_key(random_key(), true);
  EVP_PKEY* peer = openssl_x25519_key(random_key(), false);
  std::uint8_t out[32];
  TscSpan tsc;
  for (auto _ : state) {
    openssl_derive(secret, peer, out);
    benchmark::DoNotOptimize(out);
  }
  tsc.report(state, "tsc_per_op", 1);
  EVP_PKEY_free(secret);
  EVP_PKEY_free(peer);
}

// From raw 32-byte keys, the same inputs derive_shared_key takes.
void x25519_openssl_raw(benchmark::State& state) {
  Key secret = random_key();
  Key peer = random_key();
  std::uint8_t out[32];
  TscSpan tsc;
  for (auto _ : state) {
    EVP_PKEY* s = openssl_x25519_key(secret, true);
    EVP_PKEY* p = openssl_x25519_key(peer, false);
    openssl_derive(s, p, out);
    EVP_PKEY_free(s);
    EVP_PKEY_free(p);
    benchmark::DoNotOptimize(out);
  }
  tsc.report(state, "tsc_per_op", 1);
}

// ---- AES-256-GCM sealing, one key, a new nonce per message

// One operation of a Gcm on n bytes an iteration, each under a nonce of its own.
template <class Operation>
void gcm_tamberlin(benchmark::State& state, const tamberlin::GcmImpl* impl, Operation operation) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(n, 0x5a), out(n);
  std::uint8_t nonce[tamberlin::NONCE_LEN] = {};
  std::uint8_t tag[tamberlin::TAG_LEN];
  tamberlin::Gcm gcm(random_key(), *impl);
  TscSpan tsc;
  for (auto _ : state) {
    ++nonce[0];
    operation(gcm, nonce, in.data(), out.data(), n, tag);
    benchmark::DoNotOptimize(tag);
    benchmark::ClobberMemory();
  }
  tsc.report(state, "tsc_per_byte", static_cast<double>(n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

void gcm_seal_tamberlin(benchmark::State& state, const tamberlin::GcmImpl* impl) {
  gcm_tamberlin(state, impl,
                [](const tamberlin::Gcm& gcm, const std::uint8_t* nonce, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t n, std::uint8_t* tag) { gcm.seal(nonce, in, out, n, tag); });
}

// Opening's passes as open_message makes them: the copy with its tag, then counter mode in place.
void gcm_open_tamberlin(benchmark::State& state, const tamberlin::GcmImpl* impl) {
  gcm_tamberlin(state, impl,
                [](const tamberlin::Gcm& gcm, const std::uint8_t* nonce, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t n, std::uint8_t* tag) {
                  gcm.copy_and_tag(nonce, in, out, n, tag);
                  gcm.decrypt(nonce, out, out, n);
                });
}

void gcm_seal_openssl(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(n, 0x5a), out(n + 16);
  std::uint8_t nonce[12] = {};
  std::uint8_t tag[16];
  Key key = random_key();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes, nonce) != 1)
    die("EVP_EncryptInit_ex");
  TscSpan tsc;
  for (auto _ : state) {
    ++nonce[0];
    int len = 0, final_len = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) != 1)
      die("EVP aes-256-gcm");
    benchmark::DoNotOptimize(tag);
    benchmark::ClobberMemory();
  }
  tsc.report(state, "tsc_per_byte", static_cast<double>(n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
  EVP_CIPHER_CTX_free(ctx);
}

// ---- the core's own limits for GCM (bench/limits_x86_64.h). x86-64 only.
#if BENCH_HAVE_TSC && (defined(__x86_64__) || defined(_M_X64))
#define BENCH_HAVE_LIMITS 1
#else
#define BENCH_HAVE_LIMITS 0
#endif
#if BENCH_HAVE_LIMITS
constexpr int LIMIT_BLOCKS = 1024;  // blocks' worth of instructions per iteration

template <void (*Loop)(int)>
void limit(benchmark::State& state) {
  TscSpan tsc;
  for (auto _ : state) Loop(LIMIT_BLOCKS);
  tsc.report(state, "tsc_per_byte", LIMIT_BLOCKS * 16.0);
}
#endif

// ---- conversions and the whole encrypt path

void convert_public(benchmark::State& state) {
  Key ed = random_key();
  TscSpan tsc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed.bytes);
    Key u = tamberlin::convert_public_key(ed);
    benchmark::DoNotOptimize(u.bytes);
  }
  tsc.report(state, "tsc_per_op", 1);
}

void convert_secret(benchmark::State& state) {
  Key seed = random_key();
  TscSpan tsc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed.bytes);
    Key s = tamberlin::convert_secret_key(seed);
    benchmark::DoNotOptimize(s.bytes);
  }
  tsc.report(state, "tsc_per_op", 1);
}

class FixedSink final : public tamberlin::ResultSink {
 public:
  explicit FixedSink(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
  std::uint8_t* allocate(std::size_t length) override {
    if (length > buffer_.size()) die("FixedSink");
    return buffer_.data();
  }

 private:
  std::vector<std::uint8_t>& buffer_;
};

// What encrypt does below the JavaScript boundary: both conversions, X25519, nonce and seal.
void encrypt_pipeline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Key seed = random_key();
  Key peer = random_key();
  std::vector<std::uint8_t> plaintext(n, 0x5a), sealed(n + tamberlin::SEAL_OVERHEAD);
  FixedSink sink(sealed);
  TscSpan tsc;
  for (auto _ : state) {
    if (!tamberlin::seal_message(tamberlin::message_key(seed, peer), plaintext, sink).ok()) die("seal_message");
    benchmark::ClobberMemory();
  }
  tsc.report(state, "tsc_per_op", 1);
}

// The features the paths choose by, as this process sees them.
std::string cpu_flags() {
  const tamberlin::CpuFeatures& f = tamberlin::cpu_features();
  std::string out;
  if (f.aesni) out += "aesni+pclmul ";
  if (f.avx) out += "avx ";
  if (f.vaes) out += "vaes+vpclmulqdq+avx2 ";
  if (f.bmi2_adx) out += "bmi2+adx ";
  return out.empty() ? "none" : out.substr(0, out.size() - 1);
}

std::string cpu_model() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "";
  char line[256];
  std::string model;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) model = colon + 2;
      if (!model.empty() && model.back() == '\n') model.pop_back();
      break;
    }
  }
  std::fclose(f);
  return model;
}

#if BENCH_HAVE_LIMITS
bool has_gcm(const char* name) {
  for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available())
    if (std::string(impl->name) == name) return true;
  return false;
}
#endif

std::string join_available() {
  std::string names;
  for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available()) {
    if (!names.empty()) names += ",";
    names += impl->name;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("x25519/tamberlin", x25519_tamberlin);
  benchmark::RegisterBenchmark("x25519/openssl_ready_keys", x25519_openssl_ready);
  benchmark::RegisterBenchmark("x25519/openssl_raw_keys", x25519_openssl_raw);
  for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available()) {
    benchmark::RegisterBenchmark((std::string("gcm_seal/tamberlin_") + impl->name).c_str(), gcm_seal_tamberlin, impl)
        ->Arg(64)
        ->Arg(16 << 10)
        ->Arg(1 << 20);
    benchmark::RegisterBenchmark((std::string("gcm_open/tamberlin_") + impl->name).c_str(), gcm_open_tamberlin, impl)
        ->Arg(64)
        ->Arg(16 << 10)
        ->Arg(1 << 20);
  }
  benchmark::RegisterBenchmark("gcm_seal/openssl", gcm_seal_openssl)->Arg(16 << 10)->Arg(1 << 20);
#if BENCH_HAVE_LIMITS
  if (has_gcm("aesni")) {
    benchmark::RegisterBenchmark("limit/aesenc", limit<tamberlin_bench::limit_aesenc>);
    benchmark::RegisterBenchmark("limit/pclmulqdq", limit<tamberlin_bench::limit_pclmulqdq>);
    benchmark::RegisterBenchmark("limit/stitched", limit<tamberlin_bench::limit_stitched>);
  }
  if (has_gcm("vaes512")) benchmark::RegisterBenchmark("limit/stitched512", limit<tamberlin_bench::limit_stitched512>);
#endif
  benchmark::RegisterBenchmark("convert_public_key", convert_public);
  benchmark::RegisterBenchmark("convert_secret_key", convert_secret);
  benchmark::RegisterBenchmark("encrypt_pipeline", encrypt_pipeline)->Arg(64);

  char ghz[32];
  std::snprintf(ghz, sizeof ghz, "%.3f", BENCH_HAVE_TSC ? tsc_hz() / 1e9 : 0.0);
  benchmark::AddCustomContext("tsc_ghz", ghz);
  benchmark::AddCustomContext("gcm_available", join_available());
  benchmark::AddCustomContext("gcm_selected", tamberlin::gcm_selected().name);
  benchmark::AddCustomContext("curve_selected", tamberlin::curve_selected().name);
  benchmark::AddCustomContext("cpu_flags", cpu_flags());
  benchmark::AddCustomContext("cpu_model", cpu_model());
  benchmark::AddCustomContext("openssl", OpenSSL_version(OPENSSL_VERSION));
  // OpenSSL picks its code paths from this mask when it is set (scripts/bench.sh sets it for the
  // AES-NI-only pass), so the figures are only comparable with it named.
  const char* ia32cap = std::getenv("OPENSSL_ia32cap");
  benchmark::AddCustomContext("openssl_ia32cap", ia32cap != nullptr ? ia32cap : "unset");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
