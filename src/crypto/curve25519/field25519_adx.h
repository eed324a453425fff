// Arithmetic modulo p = 2^255 - 19 on four 64-bit limbs with MULX, ADCX and ADOX; constant time,
// no branches. Only for code that runs after cpu_features().bmi2_adx has been seen.
//
// An element is any 256-bit value: every operation takes limbs of any value and gives a result
// below 2^256 that is congruent to the true one, so nothing is ever carried between operations;
// only to_bytes reduces fully. 2^256 = 38 (mod p) folds every overflow back in; the products
// end by folding everything from bit 255 up with 2^255 = 19 (mod p) instead, which leaves a
// value below 2^255 + 2^38 that cannot carry again. Outputs may alias inputs: each operation
// reads all of its inputs before it writes.
//
// The operations are inline and carry the instruction set of the functions that use them, so a
// ladder compiled with TAMBERLIN_TARGET_BMI2_ADX has no call in its loop. Written in assembly
// because compilers do not keep two carry chains apart on their own.
#pragma once

#include <cstdint>

#include "../cpu/cpu.h"
#include "../ct.h"

namespace tamberlin::fe_adx {

// Value = limb[0] + limb[1]*2^64 + limb[2]*2^128 + limb[3]*2^192.
struct Element {
  std::uint64_t limb[4];
};

// Bit 255 is dropped; values from p to 2^255 - 1 are kept as they are and act as value - p.
void from_bytes(Element& h, const std::uint8_t s[32]);

// The fully reduced little-endian encoding, below p.
void to_bytes(std::uint8_t s[32], const Element& h);

// The blocks below take and give their values in registers (mul reads its inputs through two
// pointers), so that they fit even a build without optimization, where every memory operand
// costs a register for its address. The zero that ends a carry chain comes from a register known
// to hold it, since ADCX and ADOX take no immediate.

// A carry out of the first sum comes back as 38; a second one can only occur when the wrapped
// value is below 38, so adding 38 to the lowest limb then cannot carry.
TAMBERLIN_TARGET_BMI2_ADX inline void add(Element& h, const Element& f, const Element& g) {
  std::uint64_t r0 = f.limb[0], r1 = f.limb[1], r2 = f.limb[2], r3 = f.limb[3], t;
  __asm__(
      "addq %[g0], %[r0]\n\t"
      "adcq %[g1], %[r1]\n\t"
      "adcq %[g2], %[r2]\n\t"
      "adcq %[g3], %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[r0]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t] "=&r"(t)
      : [g0] "r"(g.limb[0]), [g1] "r"(g.limb[1]), [g2] "r"(g.limb[2]), [g3] "r"(g.limb[3])
      : "cc");
  h.limb[0] = r0;
  h.limb[1] = r1;
  h.limb[2] = r2;
  h.limb[3] = r3;
}

// A borrow means 2^256 was added, so 38 is taken off; a second borrow leaves the lowest limb at
// 2^64 - 38 or above, where taking 38 again cannot borrow.
TAMBERLIN_TARGET_BMI2_ADX inline void sub(Element& h, const Element& f, const Element& g) {
  std::uint64_t r0 = f.limb[0], r1 = f.limb[1], r2 = f.limb[2], r3 = f.limb[3], t;
  __asm__(
      "subq %[g0], %[r0]\n\t"
      "sbbq %[g1], %[r1]\n\t"
      "sbbq %[g2], %[r2]\n\t"
      "sbbq %[g3], %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      "sbbq $0, %[r1]\n\t"
      "sbbq $0, %[r2]\n\t"
      "sbbq $0, %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t] "=&r"(t)
      : [g0] "r"(g.limb[0]), [g1] "r"(g.limb[1]), [g2] "r"(g.limb[2]), [g3] "r"(g.limb[3])
      : "cc");
  h.limb[0] = r0;
  h.limb[1] = r1;
  h.limb[2] = r2;
  h.limb[3] = r3;
}

// s = f + g and d = f - g in one block, folded as in add and sub.
TAMBERLIN_TARGET_BMI2_ADX inline void add_sub(Element& s, Element& d, const Element& f,
                                              const Element& g) {
  std::uint64_t d0 = f.limb[0], d1 = f.limb[1], d2 = f.limb[2], d3 = f.limb[3];
  std::uint64_t s0, s1, s2, s3, t;
  __asm__(
      "movq %[d0], %[s0]\n\t"
      "addq %[g0], %[s0]\n\t"
      "movq %[d1], %[s1]\n\t"
      "adcq %[g1], %[s1]\n\t"
      "movq %[d2], %[s2]\n\t"
      "adcq %[g2], %[s2]\n\t"
      "movq %[d3], %[s3]\n\t"
      "adcq %[g3], %[s3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[s0]\n\t"
      "adcq $0, %[s1]\n\t"
      "adcq $0, %[s2]\n\t"
      "adcq $0, %[s3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[s0]\n\t"
      "subq %[g0], %[d0]\n\t"
      "sbbq %[g1], %[d1]\n\t"
      "sbbq %[g2], %[d2]\n\t"
      "sbbq %[g3], %[d3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[d0]\n\t"
      "sbbq $0, %[d1]\n\t"
      "sbbq $0, %[d2]\n\t"
      "sbbq $0, %[d3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[d0]\n\t"
      : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [s0] "=&r"(s0),
        [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [t] "=&r"(t)
      : [g0] "r"(g.limb[0]), [g1] "r"(g.limb[1]), [g2] "r"(g.limb[2]), [g3] "r"(g.limb[3])
      : "cc");
  s.limb[0] = s0;
  s.limb[1] = s1;
  s.limb[2] = s2;
  s.limb[3] = s3;
  d.limb[0] = d0;
  d.limb[1] = d1;
  d.limb[2] = d2;
  d.limb[3] = d3;
}

// add_sub for f and g that both came out of mul, square or mul_small(_add), so below
// 2^255 + 2^38 (or from_bytes, below 2^255): their sum wraps at most to below 2^39, where
// adding 38 cannot carry, and a borrow leaves f - g + 2^256 above 2^254, where taking 38 cannot
// borrow, so one fold each suffices. The ladder's sums and differences all take such values.
// Both results are stored from the asm, as in mul, after every input has been read (s or d may
// be f or g); g is read from memory, which leaves registers for the addresses even in a
// sanitizer build with a frame pointer.
TAMBERLIN_TARGET_BMI2_ADX inline void add_sub_reduced(Element& s, Element& d, const Element& f,
                                                      const Element& g) {
  std::uint64_t d0 = f.limb[0], d1 = f.limb[1], d2 = f.limb[2], d3 = f.limb[3];
  std::uint64_t s0, s1, s2, s3, t;
  __asm__(
      "movq %[d0], %[s0]\n\t"
      "addq %[g0], %[s0]\n\t"
      "movq %[d1], %[s1]\n\t"
      "adcq %[g1], %[s1]\n\t"
      "movq %[d2], %[s2]\n\t"
      "adcq %[g2], %[s2]\n\t"
      "movq %[d3], %[s3]\n\t"
      "adcq %[g3], %[s3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[s0]\n\t"
      "adcq $0, %[s1]\n\t"
      "adcq $0, %[s2]\n\t"
      "adcq $0, %[s3]\n\t"
      "subq %[g0], %[d0]\n\t"
      "sbbq %[g1], %[d1]\n\t"
      "sbbq %[g2], %[d2]\n\t"
      "sbbq %[g3], %[d3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[d0]\n\t"
      "sbbq $0, %[d1]\n\t"
      "sbbq $0, %[d2]\n\t"
      "sbbq $0, %[d3]\n\t"
      "movq %[s0], %[os0]\n\t"
      "movq %[s1], %[os1]\n\t"
      "movq %[s2], %[os2]\n\t"
      "movq %[s3], %[os3]\n\t"
      "movq %[d0], %[od0]\n\t"
      "movq %[d1], %[od1]\n\t"
      "movq %[d2], %[od2]\n\t"
      "movq %[d3], %[od3]\n\t"
      : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [s0] "=&r"(s0),
        [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [t] "=&r"(t), [os0] "=m"(s.limb[0]),
        [os1] "=m"(s.limb[1]), [os2] "=m"(s.limb[2]), [os3] "=m"(s.limb[3]),
        [od0] "=m"(d.limb[0]), [od1] "=m"(d.limb[1]), [od2] "=m"(d.limb[2]), [od3] "=m"(d.limb[3])
      : [g0] "m"(g.limb[0]), [g1] "m"(g.limb[1]), [g2] "m"(g.limb[2]), [g3] "m"(g.limb[3])
      : "cc");
}

// sub for a g that came out of a product, as in add_sub_reduced: one fold suffices.
TAMBERLIN_TARGET_BMI2_ADX inline void sub_reduced(Element& h, const Element& f, const Element& g) {
  std::uint64_t r0 = f.limb[0], r1 = f.limb[1], r2 = f.limb[2], r3 = f.limb[3], t;
  __asm__(
      "subq %[g0], %[r0]\n\t"
      "sbbq %[g1], %[r1]\n\t"
      "sbbq %[g2], %[r2]\n\t"
      "sbbq %[g3], %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      "sbbq $0, %[r1]\n\t"
      "sbbq $0, %[r2]\n\t"
      "sbbq $0, %[r3]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t] "=&r"(t)
      : [g0] "r"(g.limb[0]), [g1] "r"(g.limb[1]), [g2] "r"(g.limb[2]), [g3] "r"(g.limb[3])
      : "cc");
  h.limb[0] = r0;
  h.limb[1] = r1;
  h.limb[2] = r2;
  h.limb[3] = r3;
}

// The 512-bit product row by row: in each row the low halves run on the OF chain (ADOX) and the
// high halves on the CF chain (ADCX), and both end in the row's top column. Then low + 38 * high
// on the same two chains leaves a top word t of at most 39. BTR takes bit 255 out into the carry
// and ADC makes 2t + bit, at most 79, whose 19-fold goes into the low 255 bits without a carry
// out: one short chain where folding 38t could carry and needed a second fold, which took the
// squaring's latency from about 34 to 29 cycles here. The 19-fold is two LEAs (9t, then
// t + 2 * 9t) rather than IMUL: the ladder measured about 2% faster so. f and g are read through
// their addresses to save registers; the memory operands only tell the compiler what is read.
// The result is stored from the asm (h may be f or g: every input has been read by then), which
// keeps the compiler from holding copies of it in registers across the ladder's next steps. The
// zero the chains end on is made in a scratch register where one is needed, so that the block
// leaves a register for h's address even with a frame pointer and a sanitizer's bookkeeping.
TAMBERLIN_TARGET_BMI2_ADX inline void mul(Element& h, const Element& f, const Element& g) {
  std::uint64_t c0, c1, c2, c3, c4, c5, c6, c7, lo, hi;
  __asm__(
      // Every row ends with both flags clear, since the partial product it completes fits in
      // the columns so far, and clears them once more (XOR) as it starts: a row's carry chains
      // then wait only for the columns they add to, not for the last carry of the row before,
      // which took the product's latency from about 44 to 37 cycles on Zen 5.
      "xorl %k[lo], %k[lo]\n\t"
      "movq 0(%[f]), %%rdx\n\t"
      "mulxq 0(%[g]), %[c0], %[c1]\n\t"
      "mulxq 8(%[g]), %[lo], %[c2]\n\t"
      "adcxq %[lo], %[c1]\n\t"
      "mulxq 16(%[g]), %[lo], %[c3]\n\t"
      "adcxq %[lo], %[c2]\n\t"
      "mulxq 24(%[g]), %[lo], %[c4]\n\t"
      "adcxq %[lo], %[c3]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[c4]\n\t"
      "movq 8(%[f]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c1]\n\t"
      "adcxq %[hi], %[c2]\n\t"
      "mulxq 8(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c2]\n\t"
      "adcxq %[hi], %[c3]\n\t"
      "mulxq 16(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c3]\n\t"
      "adcxq %[hi], %[c4]\n\t"
      "mulxq 24(%[g]), %[lo], %[c5]\n\t"
      "adoxq %[lo], %[c4]\n\t"
      "movl $0, %k[hi]\n\t"
      "adcxq %[hi], %[c5]\n\t"
      "adoxq %[hi], %[c5]\n\t"
      "movq 16(%[f]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c2]\n\t"
      "adcxq %[hi], %[c3]\n\t"
      "mulxq 8(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c3]\n\t"
      "adcxq %[hi], %[c4]\n\t"
      "mulxq 16(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c4]\n\t"
      "adcxq %[hi], %[c5]\n\t"
      "mulxq 24(%[g]), %[lo], %[c6]\n\t"
      "adoxq %[lo], %[c5]\n\t"
      "movl $0, %k[hi]\n\t"
      "adcxq %[hi], %[c6]\n\t"
      "adoxq %[hi], %[c6]\n\t"
      "movq 24(%[f]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c3]\n\t"
      "adcxq %[hi], %[c4]\n\t"
      "mulxq 8(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c4]\n\t"
      "adcxq %[hi], %[c5]\n\t"
      "mulxq 16(%[g]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c5]\n\t"
      "adcxq %[hi], %[c6]\n\t"
      "mulxq 24(%[g]), %[lo], %[c7]\n\t"
      "adoxq %[lo], %[c6]\n\t"
      "movl $0, %k[hi]\n\t"
      "adcxq %[hi], %[c7]\n\t"
      "adoxq %[hi], %[c7]\n\t"
      // low + 38 * high, into c0 to c3, the flags still clear.
      "movl $38, %%edx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq %[c4], %[hi], %[c4]\n\t"
      "adcxq %[hi], %[c0]\n\t"
      "mulxq %[c5], %[hi], %[c5]\n\t"
      "adoxq %[c4], %[hi]\n\t"
      "adcxq %[hi], %[c1]\n\t"
      "mulxq %[c6], %[hi], %[c6]\n\t"
      "adoxq %[c5], %[hi]\n\t"
      "adcxq %[hi], %[c2]\n\t"
      "mulxq %[c7], %[hi], %[c7]\n\t"
      "adoxq %[c6], %[hi]\n\t"
      "adcxq %[hi], %[c3]\n\t"
      "adoxq %[lo], %[c7]\n\t"
      "adcxq %[lo], %[c7]\n\t"
      "btrq $63, %[c3]\n\t"
      "adcq %[c7], %[c7]\n\t"
      "leaq (%[c7],%[c7],8), %[hi]\n\t"
      "leaq (%[c7],%[hi],2), %[c7]\n\t"
      "addq %[c7], %[c0]\n\t"
      "adcq $0, %[c1]\n\t"
      "adcq $0, %[c2]\n\t"
      "adcq $0, %[c3]\n\t"
      "movq %[c0], %[h0]\n\t"
      "movq %[c1], %[h1]\n\t"
      "movq %[c2], %[h2]\n\t"
      "movq %[c3], %[h3]\n\t"
      : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4),
        [c5] "=&r"(c5), [c6] "=&r"(c6), [c7] "=&r"(c7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [h0] "=m"(h.limb[0]), [h1] "=m"(h.limb[1]), [h2] "=m"(h.limb[2]),
        [h3] "=m"(h.limb[3])
      : [f] "r"(f.limb), [g] "r"(g.limb), "m"(f), "m"(g)
      : "rdx", "cc");
}

// The six cross products once, then doubled on the CF chain while the four squares go in on the
// OF chain, then the same reduction as mul. The cross products stay below 2^448, so column 7
// only receives the doubling's carry and the last square's high half. On limbs in registers,
// result in the same registers, so that repeated squarings need no round trip through memory.
TAMBERLIN_TARGET_BMI2_ADX inline void square_limbs(std::uint64_t& x0, std::uint64_t& x1,
                                                   std::uint64_t& x2, std::uint64_t& x3) {
  std::uint64_t c1, c2, c3, c4, c5, c6, lo, hi;
  __asm__(
      "movq %[x0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq %[x1], %[c1], %[c2]\n\t"
      "mulxq %[x2], %[lo], %[c3]\n\t"
      "adcxq %[lo], %[c2]\n\t"
      "mulxq %[x3], %[lo], %[c4]\n\t"
      "adcxq %[lo], %[c3]\n\t"
      "movq %[x1], %%rdx\n\t"
      "mulxq %[x3], %[lo], %[c5]\n\t"
      "adcxq %[lo], %[c4]\n\t"
      "mulxq %[x2], %[lo], %[hi]\n\t"
      "adoxq %[lo], %[c3]\n\t"
      "adoxq %[hi], %[c4]\n\t"
      "movq %[x2], %%rdx\n\t"
      "mulxq %[x3], %[lo], %[c6]\n\t"
      "adcxq %[lo], %[c5]\n\t"
      "movl $0, %k[lo]\n\t"
      "adoxq %[lo], %[c5]\n\t"
      "adcxq %[lo], %[c6]\n\t"
      "adoxq %[lo], %[c6]\n\t"
      // Double columns 1 to 6 and add the squares; x0 becomes column 0 and hi column 7.
      "movq %[x0], %%rdx\n\t"
      "mulxq %%rdx, %[x0], %[hi]\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "adcxq %[c1], %[c1]\n\t"
      "adoxq %[hi], %[c1]\n\t"
      "movq %[x1], %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[c2], %[c2]\n\t"
      "adoxq %[lo], %[c2]\n\t"
      "adcxq %[c3], %[c3]\n\t"
      "adoxq %[hi], %[c3]\n\t"
      "movq %[x2], %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[c4], %[c4]\n\t"
      "adoxq %[lo], %[c4]\n\t"
      "adcxq %[c5], %[c5]\n\t"
      "adoxq %[hi], %[c5]\n\t"
      "movq %[x3], %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[c6], %[c6]\n\t"
      "adoxq %[lo], %[c6]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[hi]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      // low + 38 * high, into x0, c1, c2, c3, with x1 as the scratch and lo the zero.
      "movl $38, %%edx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq %[c4], %[x1], %[c4]\n\t"
      "adcxq %[x1], %[x0]\n\t"
      "mulxq %[c5], %[x1], %[c5]\n\t"
      "adoxq %[c4], %[x1]\n\t"
      "adcxq %[x1], %[c1]\n\t"
      "mulxq %[c6], %[x1], %[c6]\n\t"
      "adoxq %[c5], %[x1]\n\t"
      "adcxq %[x1], %[c2]\n\t"
      "mulxq %[hi], %[x1], %[hi]\n\t"
      "adoxq %[c6], %[x1]\n\t"
      "adcxq %[x1], %[c3]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      "adcxq %[lo], %[hi]\n\t"
      "btrq $63, %[c3]\n\t"
      "adcq %[hi], %[hi]\n\t"
      "leaq (%[hi],%[hi],8), %[lo]\n\t"
      "leaq (%[hi],%[lo],2), %[hi]\n\t"
      "addq %[hi], %[x0]\n\t"
      "adcq $0, %[c1]\n\t"
      "adcq $0, %[c2]\n\t"
      "adcq $0, %[c3]\n\t"
      : [x0] "+&r"(x0), [x1] "+&r"(x1), [x2] "+&r"(x2), [x3] "+&r"(x3), [c1] "=&r"(c1),
        [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4), [c5] "=&r"(c5), [c6] "=&r"(c6),
        [lo] "=&r"(lo), [hi] "=&r"(hi)
      :
      : "rdx", "cc");
  x1 = c1;
  x2 = c2;
  x3 = c3;
}

TAMBERLIN_TARGET_BMI2_ADX inline void square(Element& h, const Element& f) {
  std::uint64_t x0 = f.limb[0], x1 = f.limb[1], x2 = f.limb[2], x3 = f.limb[3];
  square_limbs(x0, x1, x2, x3);
  h.limb[0] = x0;
  h.limb[1] = x1;
  h.limb[2] = x2;
  h.limb[3] = x3;
}

// h = f * c for c below 2^32 (the ladder's 121665): the top word stays below 2^32 and is folded
// with bit 255 as in mul: 19 * (2^33 + 1) is far below what could carry.
TAMBERLIN_TARGET_BMI2_ADX inline void mul_small(Element& h, const Element& f, std::uint32_t c) {
  std::uint64_t r0, r1, r2, r3, lo, top;
  __asm__(
      "mulxq %[f0], %[r0], %[r1]\n\t"
      "mulxq %[f1], %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq %[f2], %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq %[f3], %[lo], %[top]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[top]\n\t"
      "btrq $63, %[r3]\n\t"
      "adcq %[top], %[top]\n\t"
      "leaq (%[top],%[top],8), %[lo]\n\t"
      "leaq (%[top],%[lo],2), %[top]\n\t"
      "addq %[top], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [lo] "=&r"(lo),
        [top] "=&r"(top)
      : "d"(std::uint64_t{c}), [f0] "r"(f.limb[0]), [f1] "r"(f.limb[1]), [f2] "r"(f.limb[2]),
        [f3] "r"(f.limb[3])
      : "cc");
  h.limb[0] = r0;
  h.limb[1] = r1;
  h.limb[2] = r2;
  h.limb[3] = r3;
}

// h = f * c + g for c below 2^32: mul_small with g added before the top word is folded, which
// then stays below 2^32 + 1, so one fold serves both.
TAMBERLIN_TARGET_BMI2_ADX inline void mul_small_add(Element& h, const Element& f, std::uint32_t c,
                                                    const Element& g) {
  std::uint64_t r0, r1, r2, r3, lo, top;
  __asm__(
      "mulxq %[f0], %[r0], %[r1]\n\t"
      "mulxq %[f1], %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq %[f2], %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq %[f3], %[lo], %[top]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[top]\n\t"
      "addq %[g0], %[r0]\n\t"
      "adcq %[g1], %[r1]\n\t"
      "adcq %[g2], %[r2]\n\t"
      "adcq %[g3], %[r3]\n\t"
      "adcq $0, %[top]\n\t"
      "btrq $63, %[r3]\n\t"
      "adcq %[top], %[top]\n\t"
      "leaq (%[top],%[top],8), %[lo]\n\t"
      "leaq (%[top],%[lo],2), %[top]\n\t"
      "addq %[top], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [lo] "=&r"(lo),
        [top] "=&r"(top)
      : "d"(std::uint64_t{c}), [f0] "r"(f.limb[0]), [f1] "r"(f.limb[1]), [f2] "r"(f.limb[2]),
        [f3] "r"(f.limb[3]), [g0] "rm"(g.limb[0]), [g1] "rm"(g.limb[1]), [g2] "rm"(g.limb[2]),
        [g3] "rm"(g.limb[3])
      : "cc");
  h.limb[0] = r0;
  h.limb[1] = r1;
  h.limb[2] = r2;
  h.limb[3] = r3;
}

// Exchanges f and g when mask is all ones, leaves them when it is zero. In assembly, on the limbs
// in memory: the compiler then neither pairs limbs into vector moves (whose 16-byte loads would
// wait on the two 8-byte stores the arithmetic has just made) nor keeps the four elements in
// registers across the ladder's steps, which cost it a second copy of each and about 3% of the
// ladder on Zen 5.
TAMBERLIN_TARGET_BMI2_ADX inline void cswap(Element& f, Element& g, std::uint64_t mask) {
  for (int i = 0; i < 4; ++i) {
    std::uint64_t x;
    __asm__(
        "movq %[f], %[x]\n\t"
        "xorq %[g], %[x]\n\t"
        "andq %[m], %[x]\n\t"
        "xorq %[x], %[f]\n\t"
        "xorq %[x], %[g]\n\t"
        : [f] "+m"(f.limb[i]), [g] "+m"(g.limb[i]), [x] "=&r"(x)
        : [m] "r"(mask)
        : "cc");
  }
}

// h = f^(p-2): the inverse of any non-zero f, and 0 for f = 0. A fixed chain of 254 squarings
// and 11 multiplications.
TAMBERLIN_TARGET_BMI2_ADX void invert(Element& h, const Element& f);

}  // namespace tamberlin::fe_adx
