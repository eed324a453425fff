// The AES-NI GCM kernels, included by gcm_aesni_x86_64.cc once for each instruction encoding:
// inside a namespace of its own, with TAMBERLIN_GCM128_TARGET (the entry points' target),
// TAMBERLIN_GCM128_INLINE (the helpers') and ClearOnExit (the register wipe on leaving) defined
// by the includer, beside WIDE, Powers, AesniState, view and ptr. No include guard, on purpose.

// Hides a pointer's value from the optimizer, so that loads through it stay inside the loop as
// memory operands: hoisted, the fifteen round keys and sixteen powers would not fit in sixteen
// registers and the compiler would spill and reload them anyway, with extra moves.
template <typename T>
TAMBERLIN_GCM128_INLINE T* opaque(T* p) {
  __asm__("" : "+r"(p));
  return p;
}

// Swaps the bytes of the last dword only: the counter becomes a native integer that
// _mm_add_epi32 steps modulo 2^32 without touching the nonce, which is exactly inc32.
TAMBERLIN_GCM128_INLINE __m128i counter_order(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12));
}

TAMBERLIN_GCM128_INLINE __m128i step(int blocks) { return _mm_set_epi32(blocks, 0, 0, 0); }

// Encrypts n counter blocks starting at ctr (counter order) into ks.
template <int N>
TAMBERLIN_GCM128_INLINE void keystream(const __m128i* rk, __m128i ctr, __m128i ks[N]) {
  const __m128i k0 = _mm_load_si128(rk);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = _mm_xor_si128(counter_order(_mm_add_epi32(ctr, step(i))), k0);
#pragma GCC unroll 13
  for (int r = 1; r < 14; ++r) {
    const __m128i k = _mm_load_si128(rk + r);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) ks[i] = _mm_aesenc_si128(ks[i], k);
  }
  const __m128i k14 = _mm_load_si128(rk + 14);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = _mm_aesenclast_si128(ks[i], k14);
}

// The WIDE counter blocks from the first (in memory order) and its counter's native value, each
// XORed with round key 0. While the counter's last byte does not wrap inside the batch, block i
// is the first plus i in that byte: one shuffle a batch instead of eight. The counter is public,
// so the branch gives nothing away.
TAMBERLIN_GCM128_INLINE void first_round(__m128i first, std::uint32_t count, __m128i k0, __m128i ks[WIDE]) {
  if ((count & 0xFF) <= 0x100 - WIDE) {
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i) ks[i] = _mm_xor_si128(_mm_add_epi32(first, _mm_set_epi32(i << 24, 0, 0, 0)), k0);
  } else {
    const __m128i native = counter_order(first);
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i) ks[i] = _mm_xor_si128(counter_order(_mm_add_epi32(native, step(i))), k0);
  }
}

// N blocks of counter mode when at least N are left; steps c, in, out and length past them.
template <int N>
TAMBERLIN_GCM128_INLINE void ctr_blocks(const __m128i* rk, __m128i& c, const std::uint8_t*& in, std::uint8_t*& out,
                                       std::size_t& length) {
  if (length < N * 16) return;
  __m128i ks[N];
  keystream<N>(rk, c, ks);
#pragma GCC unroll 4
  for (int i = 0; i < N; ++i)
    _mm_storeu_si128(ptr(out + 16 * i), _mm_xor_si128(_mm_loadu_si128(ptr(in + 16 * i)), ks[i]));
  c = _mm_add_epi32(c, step(N));
  in += N * 16;
  out += N * 16;
  length -= N * 16;
}

// Counter mode on whole blocks from c (counter order), which is left at the next unused counter.
// The keystream stays in registers (cleared on return): an array whose address escaped, to a
// wipe say, would be stored and reloaded around every round.
TAMBERLIN_GCM128_INLINE void ctr_run(const __m128i* rk, __m128i& c, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t length) {
  for (; length >= WIDE * 16; length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
    const __m128i* k = opaque(rk);
    __m128i ks[WIDE];
    first_round(counter_order(c), static_cast<std::uint32_t>(_mm_extract_epi32(c, 3)), _mm_load_si128(k), ks);
#pragma GCC unroll 13
    for (int r = 1; r < 14; ++r) {
      const __m128i key = _mm_load_si128(k + r);
#pragma GCC unroll 8
      for (int i = 0; i < WIDE; ++i) ks[i] = _mm_aesenc_si128(ks[i], key);
    }
    // The last round takes the data XORed into its key: one step less on each block's path.
    const __m128i k14 = _mm_load_si128(k + 14);
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i)
      _mm_storeu_si128(ptr(out + 16 * i),
                       _mm_aesenclast_si128(ks[i], _mm_xor_si128(_mm_loadu_si128(ptr(in + 16 * i)), k14)));
    c = _mm_add_epi32(c, step(WIDE));
  }
  // Fewer than WIDE blocks left: four, two and one at a time, so that a short message's blocks
  // still overlap in the pipeline.
  ctr_blocks<4>(rk, c, in, out, length);
  ctr_blocks<2>(rk, c, in, out, length);
  ctr_blocks<1>(rk, c, in, out, length);
}

TAMBERLIN_GCM128_TARGET void ctr(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                std::uint8_t* out, std::size_t length) {
  const ClearOnExit clear;
  __m128i c = counter_order(_mm_loadu_si128(ptr(counter)));
  ctr_run(reinterpret_cast<const __m128i*>(view(state).aes.round), c, in, out, length);
}

// Adds block i of a run (byte-reversed already, y folded into the first) times its power.
TAMBERLIN_GCM128_INLINE void add_block(ghash_hw::Sum& sum, const Powers& p, int power, __m128i d) {
  ghash_hw::add_product(sum, d, _mm_load_si128(ptr(p.h[power])), _mm_load_si128(ptr(p.hk[power])));
}

// y = (...((y ^ b0) H ^ b1) H ... ^ b(n-1)) H computed as sum bi H^(n-i), one reduction at the end.
TAMBERLIN_GCM128_INLINE __m128i hash_run(const Powers& p, __m128i y, const std::uint8_t* data, int n) {
  const int first = WIDE - n;
  ghash_hw::Sum sum;
  for (int i = 0; i < n; ++i) {
    __m128i d = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(data + 16 * i)));
    if (i == 0) d = _mm_xor_si128(d, y);
    add_block(sum, p, first + i, d);
  }
  return ghash_hw::finish(sum);
}

// The same over a full batch held in registers.
TAMBERLIN_GCM128_INLINE __m128i hash_batch(const Powers& p, __m128i y, const __m128i x[WIDE]) {
  ghash_hw::Sum sum;
#pragma GCC unroll 8
  for (int i = 0; i < WIDE; ++i) {
    __m128i d = ghash_hw::byte_reverse(x[i]);
    if (i == 0) d = _mm_xor_si128(d, y);
    add_block(sum, p, i, d);
  }
  return ghash_hw::finish(sum);
}

TAMBERLIN_GCM128_TARGET void ghash(const GcmState& state, std::uint8_t y[16], const std::uint8_t* data,
                                  std::size_t length) {
  const ClearOnExit clear;
  if (length < 16) return;
  Powers p;
  ghash_hw::build_powers(p, view(state).h, length / 16);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  for (; length >= WIDE * 16; length -= WIDE * 16, data += WIDE * 16) acc = hash_run(p, acc, data, WIDE);
  if (length >= 16) acc = hash_run(p, acc, data, static_cast<int>(length / 16));
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

TAMBERLIN_GCM128_TARGET void seal(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                 std::uint8_t* out, std::uint8_t y[16], std::size_t length) {
  const ClearOnExit clear;
  const AesniState& s = view(state);
  const auto* rk = reinterpret_cast<const __m128i*>(s.aes.round);
  Powers p;
  ghash_hw::build_powers(p, s.h, WIDE);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  __m128i c = counter_order(_mm_loadu_si128(ptr(counter)));
  // The keystream lives in registers only (its address never escapes, so nothing forces it to
  // the stack); they are cleared on return.
  {
    __m128i ks[WIDE];
    keystream<WIDE>(rk, c, ks);
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i)
      _mm_storeu_si128(ptr(out + 16 * i), _mm_xor_si128(_mm_loadu_si128(ptr(in + 16 * i)), ks[i]));
    c = _mm_add_epi32(c, step(WIDE));
  }
  // The loop keeps the counter as a native integer in a general register, where it costs no
  // vector register, and rebuilds the block from the caller's copy once a batch.
  std::uint32_t count = static_cast<std::uint32_t>(_mm_extract_epi32(c, 3));
  // The hash of the batch before the previous one, summed but not yet reduced: its reduction
  // runs beside the next batch's products instead of at the end of a pass, where the last
  // rounds and the stores are waiting. These start values reduce to acc itself.
  ghash_hw::Sum pending;
  pending.hi = acc;
  pending.mid = acc;
  // Each pass encrypts one batch and hashes the one before it, read back from the output
  // where it was just written (still in L1). The block that takes the running hash goes
  // last, so the reduction has the first seven products' time to finish.
  for (length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16; length >= WIDE * 16;
       length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
    const __m128i* k = opaque(rk);
    const std::uint8_t(*h)[16] = opaque(p.h);
    const std::uint8_t(*hk)[16] = opaque(p.hk);
    const std::uint8_t* prev = out - WIDE * 16;
    __m128i ks[WIDE];
    const __m128i k0 = _mm_load_si128(k);
    first_round(_mm_insert_epi32(_mm_loadu_si128(ptr(opaque(counter))), static_cast<int>(__builtin_bswap32(count)), 3),
                count, k0, ks);
    count += WIDE;
    // The hashing is spread evenly, two carry-less products a round: the reduction of the
    // pending sum in rounds 1 and 2, then blocks 1 to 7 and last block 0, which takes the
    // reduced running hash, three products each.
    ghash_hw::Sum sum;
    __m128i y = _mm_setzero_si128(), m = _mm_setzero_si128(), d = _mm_setzero_si128(),
            dk = _mm_setzero_si128();
    const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(0xC200000000000000ULL));
    // Step j of the 26; a lambda needs the target and the inlining spelt out on itself.
    auto product = [&](int j) __attribute__((always_inline)) TAMBERLIN_GCM128_TARGET {
      if (j == 0) {
        const __m128i mid = _mm_xor_si128(pending.mid, _mm_xor_si128(pending.lo, pending.hi));
        ghash_hw::fold_middle(pending.lo, pending.hi, mid);
        m = _mm_xor_si128(_mm_shuffle_epi32(pending.lo, 0x4E), _mm_clmulepi64_si128(pending.lo, poly, 0x00));
        return;
      }
      if (j == 1) {
        m = _mm_xor_si128(_mm_shuffle_epi32(m, 0x4E), _mm_clmulepi64_si128(m, poly, 0x00));
        y = _mm_xor_si128(pending.hi, m);
        return;
      }
      const int b = ((j - 2) / 3 + 1) % WIDE, part = (j - 2) % 3;
      if (part == 0) {
        d = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(prev + 16 * b)));
        if (b == 0) d = _mm_xor_si128(d, y);
        sum.lo = _mm_xor_si128(sum.lo, _mm_clmulepi64_si128(d, _mm_load_si128(ptr(h[b])), 0x00));
        dk = _mm_xor_si128(d, _mm_shuffle_epi32(d, 0x4E));
      } else if (part == 1) {
        sum.hi = _mm_xor_si128(sum.hi, _mm_clmulepi64_si128(d, _mm_load_si128(ptr(h[b])), 0x11));
      } else {
        sum.mid = _mm_xor_si128(sum.mid, _mm_clmulepi64_si128(dk, _mm_load_si128(ptr(hk[b])), 0x00));
      }
    };
#pragma GCC unroll 13
    for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < WIDE; ++i) ks[i] = _mm_aesenc_si128(ks[i], _mm_load_si128(k + r));
      product(2 * r - 2);
      product(2 * r - 1);
    }
    pending = sum;
    // The last round takes the data XORed into its key: one step less on each block's path.
    const __m128i k14 = _mm_load_si128(k + 14);
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i)
      _mm_storeu_si128(ptr(out + 16 * i),
                       _mm_aesenclast_si128(ks[i], _mm_xor_si128(_mm_loadu_si128(ptr(in + 16 * i)), k14)));
  }
  acc = ghash_hw::finish(pending);
  acc = hash_run(p, acc, out - WIDE * 16, WIDE);
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

TAMBERLIN_GCM128_TARGET void copy_ghash(const GcmState& state, const std::uint8_t* in, std::uint8_t* out,
                                       std::uint8_t y[16], std::size_t length) {
  const ClearOnExit clear;
  Powers p;
  ghash_hw::build_powers(p, view(state).h, WIDE);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  __m128i x[WIDE];
  for (; length >= WIDE * 16; length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i) {
      x[i] = _mm_loadu_si128(ptr(in + 16 * i));
      _mm_storeu_si128(ptr(out + 16 * i), x[i]);
    }
    acc = hash_batch(p, acc, x);
  }
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}
