/* Ed25519 from TweetNaCl (public domain), trimmed: see README.md. */
#include "ed25519_tweetnacl.h"

#include <stdlib.h>
#include <string.h>

/* Checks and makes Ed25519 signatures, with its own SHA-512, field, curve and scalar arithmetic
   stacked in that order. Verifying range-checks S, decodes the key as a negated point, hashes R,
   the key and the message to a scalar, and compares one packed sum of two scalar multiples with R.
   Signing expands the seed into a secret scalar and a prefix, derives the nonce from prefix and
   message, and combines both modulo L. Nothing is shared between calls but constant tables. Field
   values may stay uncarried between steps, so compare them or take their parity only through
   pack25519. */
typedef unsigned char u8;
typedef unsigned long long u64;
typedef long long i64;
/* A field element is the sum of limb i times 2^(16*i). Limbs are signed and may leave the 16-bit
   range between operations, so one value has many representations. */
typedef i64 gf[16];

static const gf gf0;
static const gf gf1 = {1};
static const gf D = {0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070,
                     0xe898, 0x7779, 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203};
static const gf D2 = {0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0,
                      0xd130, 0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406};
static const gf X = {0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525, 0xc760, 0x692c,
                     0xdc5c, 0xfdd6, 0xe231, 0xc0a4, 0x53fe, 0xcd6e, 0x36d3, 0x2169};
static const gf Y = {0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                     0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666};
static const gf I = {0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f, 0x1806, 0x2f43,
                     0xd7a7, 0x3dfb, 0x0099, 0x2b4d, 0xdf0b, 0x4fc1, 0x2480, 0x2b83};

/* ---- SHA-512 ---- */

static u64 dl64(const u8 *x) {
  /* The first byte ends up highest: SHA-512 reads its words big-endian, and ts64 writes them back
     the same way. */
  u64 u = 0;
  int i;
  for (i = 0; i < 8; ++i) u = (u << 8) | x[i];
  return u;
}

static void ts64(u8 *x, u64 u) {
  int i;
  for (i = 7; i >= 0; --i) {
    x[i] = (u8)u;
    u >>= 8;
  }
}

/* c must lie in 1..63, since a shift by 64 would be undefined; the callers here pass 1 to 61. */
static u64 R(u64 x, int c) { return (x >> c) | (x << (64 - c)); }
static u64 Ch(u64 x, u64 y, u64 z) { return (x & y) ^ (~x & z); }
static u64 Maj(u64 x, u64 y, u64 z) { return (x & y) ^ (x & z) ^ (y & z); }
static u64 Sigma0(u64 x) { return R(x, 28) ^ R(x, 34) ^ R(x, 39); }
static u64 Sigma1(u64 x) { return R(x, 14) ^ R(x, 18) ^ R(x, 41); }
static u64 sigma0(u64 x) { return R(x, 1) ^ R(x, 8) ^ (x >> 7); }
static u64 sigma1(u64 x) { return R(x, 19) ^ R(x, 61) ^ (x >> 6); }

static const u64 K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

/* Runs the compression function over the whole 128-byte blocks of m. */
static void hashblocks(u8 *x, const u8 *m, u64 n) {
  /* x holds the 64-byte state and is updated in place. A tail shorter than 128 bytes is ignored,
     so the caller must pad it and pass it in again. */
  u64 z[8], b[8], a[8], w[16], t;
  int i, j;
  for (i = 0; i < 8; ++i) z[i] = a[i] = dl64(x + 8 * i);
  while (n >= 128) {
    for (i = 0; i < 16; ++i) w[i] = dl64(m + 8 * i);
    for (i = 0; i < 80; ++i) {
      for (j = 0; j < 8; ++j) b[j] = a[j];
      t = a[7] + Sigma1(a[4]) + Ch(a[4], a[5], a[6]) + K[i] + w[i % 16];
      b[7] = t + Sigma0(a[0]) + Maj(a[0], a[1], a[2]);
      b[3] += t;
      /* Rotates the eight words one place: b[7] becomes the new a[0], and b[3], which had t added,
         becomes a[4]. */
      for (j = 0; j < 8; ++j) a[(j + 1) % 8] = b[j];
      /* After 16 rounds the message words are replaced in place by the next 16. Ascending j
         matters: from j = 7 on, w[(j + 9) % 16] must already be a new word. */
      if (i % 16 == 15)
        for (j = 0; j < 16; ++j) w[j] += w[(j + 9) % 16] + sigma0(w[(j + 1) % 16]) + sigma1(w[(j + 14) % 16]);
    }
    /* Adds the state from before the block; a and z are then equal again, as the next block
       expects. */
    for (i = 0; i < 8; ++i) {
      a[i] += z[i];
      z[i] = a[i];
    }
    m += 128;
    n -= 128;
  }
  for (i = 0; i < 8; ++i) ts64(x + 8 * i, z[i]);
}

/* The starting state, kept as big-endian bytes because hashblocks loads its state with dl64. */
static const u8 iv[64] = {0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xbb, 0x67, 0xae, 0x85, 0x84,
                          0xca, 0xa7, 0x3b, 0x3c, 0x6e, 0xf3, 0x72, 0xfe, 0x94, 0xf8, 0x2b, 0xa5, 0x4f,
                          0xf5, 0x3a, 0x5f, 0x1d, 0x36, 0xf1, 0x51, 0x0e, 0x52, 0x7f, 0xad, 0xe6, 0x82,
                          0xd1, 0x9b, 0x05, 0x68, 0x8c, 0x2b, 0x3e, 0x6c, 0x1f, 0x1f, 0x83, 0xd9, 0xab,
                          0xfb, 0x41, 0xbd, 0x6b, 0x5b, 0xe0, 0xcd, 0x19, 0x13, 0x7e, 0x21, 0x79};

static void sha512(u8 *out, const u8 *m, u64 n) {
  u8 h[64], x[256];
  u64 i, b = n;
  memcpy(h, iv, 64);
  hashblocks(h, m, n);
  /* Moves m to the unhashed tail: for n = 300, two blocks are done, n becomes 44 and m points at
     offset 256. */
  m += n;
  n &= 127;
  m -= n;
  memset(x, 0, sizeof x);
  for (i = 0; i < n; ++i) x[i] = m[i];
  x[n] = 128;
  /* The tail needs one byte for the 128 marker and 16 for the length. With 111 bytes that makes
     exactly 128, one block; 112 or more take two. */
  n = 256 - 128 * (n < 112);
  /* The length is stored in bits. b << 3 drops the top three bits of b, so they go into the byte
     before it. */
  x[n - 9] = (u8)(b >> 61);
  ts64(x + n - 8, b << 3);
  hashblocks(h, x, n);
  memcpy(out, h, 64);
}

/* SHA-512 of a (alen bytes, at most 64) followed by m; -1 without memory. */
static int sha512_2(u8 *out, const u8 *a, u64 alen, const u8 *m, u64 n) {
  u8 *buf = (u8 *)malloc((size_t)(alen + n));
  if (!buf) return -1;
  memcpy(buf, a, (size_t)alen);
  /* Skipped for an empty message, whose pointer may then be null. */
  if (n) memcpy(buf + alen, m, (size_t)n);
  sha512(out, buf, alen + n);
  free(buf);
  return 0;
}

/* ---- the field GF(2^255 - 19), sixteen 16-bit limbs ---- */

static void set25519(gf r, const gf a) {
  int i;
  for (i = 0; i < 16; ++i) r[i] = a[i];
}

/* Carries each limb into the next, leaving the value unchanged modulo 2^255 - 19. The carry out of
   limb 15 weighs 2^256, which equals 38, so it returns to limb 0 as 1 + 37 times itself. Negative
   limbs borrow: -5 becomes 65531 and the next limb loses 1. */
static void car25519(gf o) {
  int i;
  i64 c;
  for (i = 0; i < 16; ++i) {
    o[i] += (1LL << 16);
    c = o[i] >> 16;
    o[(i + 1) * (i < 15)] += c - 1 + 37 * (c - 1) * (i == 15);
    o[i] -= c * (1LL << 16);
  }
}

/* Swaps p and q when b is 1 and leaves them when it is 0, without a branch: the mask c is all ones
   or all zeros. Other values of b would mix the two. */
static void sel25519(gf p, gf q, int b) {
  i64 t, c = ~(i64)(b - 1);
  int i;
  for (i = 0; i < 16; ++i) {
    t = c & (p[i] ^ q[i]);
    p[i] ^= t;
    q[i] ^= t;
  }
}

/* Writes the one canonical little-endian form, below the prime. After the carries the value is
   under 2^256, which is twice the prime plus 38, so up to two subtractions are needed. */
static void pack25519(u8 *o, const gf n) {
  int i, j, b;
  gf m, t;
  for (i = 0; i < 16; ++i) t[i] = n[i];
  car25519(t);
  car25519(t);
  car25519(t);
  for (j = 0; j < 2; ++j) {
    m[0] = t[0] - 0xffed;
    for (i = 1; i < 15; i++) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    /* b is the final borrow: 1 means t was already below the prime, so t is kept; otherwise the
       difference m replaces it. */
    b = (int)((m[15] >> 16) & 1);
    m[14] &= 0xffff;
    sel25519(t, m, 1 - b);
  }
  for (i = 0; i < 16; ++i) {
    o[2 * i] = (u8)(t[i] & 0xff);
    o[2 * i + 1] = (u8)(t[i] >> 8);
  }
}

/* Returns 0 when equal, -1 otherwise, after reading all 32 bytes. With d = 0 the subtraction wraps
   and bit 8 is set, giving 1 - 1; with d from 1 to 255 it is clear, giving 0 - 1. */
static int verify32(const u8 *x, const u8 *y) {
  unsigned d = 0;
  int i;
  for (i = 0; i < 32; ++i) d |= (unsigned)(x[i] ^ y[i]);
  return (int)(1 & ((d - 1) >> 8)) - 1;
}

static int neq25519(const gf a, const gf b) {
  u8 c[32], d[32];
  pack25519(c, a);
  pack25519(d, b);
  return verify32(c, d);
}

static u8 par25519(const gf a) {
  u8 d[32];
  pack25519(d, a);
  return d[0] & 1;
}

static void unpack25519(gf o, const u8 *n) {
  int i;
  for (i = 0; i < 16; ++i) o[i] = n[2 * i] + ((i64)n[2 * i + 1] << 8);
  /* Drops the top bit, which in a packed point carries the sign of x and is read separately by
     unpackneg. */
  o[15] &= 0x7fff;
}

/* Neither A nor Z carries; limbs may grow or turn negative until the next M or pack25519. */
static void A(gf o, const gf a, const gf b) {
  int i;
  for (i = 0; i < 16; ++i) o[i] = a[i] + b[i];
}

static void Z(gf o, const gf a, const gf b) {
  int i;
  for (i = 0; i < 16; ++i) o[i] = a[i] - b[i];
}

/* Schoolbook product, collected in t so that o may be the same array as a or b. Limbs 16 to 30
   weigh 2^256 times limbs 0 to 14 and are folded back times 38. */
static void M(gf o, const gf a, const gf b) {
  i64 t[31];
  int i, j;
  for (i = 0; i < 31; ++i) t[i] = 0;
  for (i = 0; i < 16; ++i)
    for (j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  for (i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  for (i = 0; i < 16; ++i) o[i] = t[i];
  car25519(o);
  car25519(o);
}

static void S(gf o, const gf a) { M(o, a, a); }

/* Raises i to the prime minus 2, which is the inverse for nonzero i and gives 0 for 0. That
   exponent, 2^255 - 21, has zero bits only at 2 and 4, where the multiplication is skipped. */
static void inv25519(gf o, const gf i) {
  gf c;
  int a;
  for (a = 0; a < 16; ++a) c[a] = i[a];
  for (a = 253; a >= 0; a--) {
    S(c, c);
    if (a != 2 && a != 4) M(c, c, i);
  }
  for (a = 0; a < 16; ++a) o[a] = c[a];
}

/* Raises i to 2^252 - 3, whose only zero bit is bit 1; unpackneg builds its square root on this
   power. */
static void pow2523(gf o, const gf i) {
  gf c;
  int a;
  for (a = 0; a < 16; ++a) c[a] = i[a];
  for (a = 250; a >= 0; a--) {
    S(c, c);
    if (a != 1) M(c, c, i);
  }
  for (a = 0; a < 16; ++a) o[a] = c[a];
}

/* ---- points in extended coordinates (X, Y, Z, T) ---- */

static void add(gf p[4], gf q[4]) {
  gf a, b, c, d, t, e, f, g, h;
  Z(a, p[1], p[0]);
  Z(t, q[1], q[0]);
  M(a, a, t);
  A(b, p[0], p[1]);
  A(t, q[0], q[1]);
  M(b, b, t);
  M(c, p[3], q[3]);
  M(c, c, D2);
  M(d, p[2], q[2]);
  A(d, d, d);
  Z(e, b, a);
  Z(f, d, c);
  A(g, d, c);
  A(h, b, a);
  M(p[0], e, f);
  M(p[1], h, g);
  M(p[2], g, f);
  M(p[3], e, h);
}

static void cswap(gf p[4], gf q[4], u8 b) {
  int i;
  for (i = 0; i < 4; ++i) sel25519(p[i], q[i], b);
}

/* Divides by Z to get the affine x and y, then stores y with the parity of x in the top bit, which
   is still zero because y is below 2^255. */
static void pack(u8 *r, gf p[4]) {
  gf tx, ty, zi;
  inv25519(zi, p[2]);
  M(tx, p[0], zi);
  M(ty, p[1], zi);
  pack25519(r, ty);
  r[31] ^= (u8)(par25519(tx) << 7);
}

/* Sets p to s times q and overwrites q. Before each bit, q minus p is the original point; the
   swaps around the same two additions keep that true for either bit value. */
static void scalarmult(gf p[4], gf q[4], const u8 *s) {
  int i;
  set25519(p[0], gf0);
  set25519(p[1], gf1);
  set25519(p[2], gf1);
  set25519(p[3], gf0);
  for (i = 255; i >= 0; --i) {
    u8 b = (s[i / 8] >> (i & 7)) & 1;
    cswap(p, q, b);
    add(q, p);
    add(p, p);
    cswap(p, q, b);
  }
}

static void scalarbase(gf p[4], const u8 *s) {
  gf q[4];
  set25519(q[0], X);
  set25519(q[1], Y);
  set25519(q[2], gf1);
  M(q[3], X, Y);
  scalarmult(p, q, s);
}

/* ---- scalars modulo the group order L ---- */

static const i64 L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

/* Reduces x, 64 signed base-256 digits, modulo L into 32 bytes, destroying x. */
static void modL(u8 *r, i64 x[64]) {
  i64 carry;
  int i, j;
  /* 16 * L is 2^256 plus a small rest, so digit i can be cleared by subtracting 16 * x[i] times
     that rest 32 places lower. Digits are kept in -128..127 to stay small. */
  for (i = 63; i >= 32; --i) {
    carry = 0;
    for (j = i - 32; j < i - 12; ++j) {
      x[j] += carry - 16 * x[i] * L[j - (i - 32)];
      carry = (x[j] + 128) >> 8;
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  carry = 0;
  for (j = 0; j < 32; ++j) {
    /* x[31] >> 4 estimates how many times L still fits. If that overshoots, carry ends as -1 and
       the next loop adds L back. */
    x[j] += carry - (x[31] >> 4) * L[j];
    carry = x[j] >> 8;
    x[j] &= 255;
  }
  for (j = 0; j < 32; ++j) x[j] -= carry * L[j];
  for (i = 0; i < 32; ++i) {
    x[i + 1] += x[i] >> 8;
    r[i] = (u8)(x[i] & 255);
  }
}

/* r must have 64 bytes: the input fills them all, while the result takes the first 32 and the rest
   become zero. */
static void reduce(u8 *r) {
  i64 x[64];
  int i;
  for (i = 0; i < 64; ++i) x[i] = (i64)(u64)r[i];
  for (i = 0; i < 64; ++i) r[i] = 0;
  modL(r, x);
}

/* Whether the 32-byte little-endian scalar s is below L. */
static int below_L(const u8 *s) {
  int i;
  for (i = 31; i >= 0; --i) {
    if (s[i] < L[i]) return 1;
    if (s[i] > L[i]) return 0;
  }
  return 0;
}

/* Decodes p into the negative of its point, so that verifying needs only an addition; -1 when no x
   fits the given y. */
static int unpackneg(gf r[4], const u8 p[32]) {
  gf t, chk, num, den, den2, den4, den6;
  set25519(r[2], gf1);
  unpack25519(r[1], p);
  /* The curve equation gives x^2 = num / den, with num = y^2 - 1 and den = 1 + D * y^2. */
  S(num, r[1]);
  M(den, num, D);
  Z(num, num, r[2]);
  A(den, r[2], den);

  S(den2, den);
  S(den4, den2);
  M(den6, den4, den2);
  M(t, den6, num);
  M(t, t, den);

  pow2523(t, t);
  M(t, t, num);
  M(t, t, den);
  M(t, t, den);
  M(r[0], t, den);

  S(chk, r[0]);
  M(chk, chk, den);
  /* The candidate may solve the equation only up to sign; multiplying by I, a square root of -1,
     corrects that. If the second test fails too, no root exists. */
  if (neq25519(chk, num)) M(r[0], r[0], I);

  S(chk, r[0]);
  M(chk, chk, den);
  if (neq25519(chk, num)) return -1;

  /* Negates when the parity matches the sign bit, the reverse of ordinary decoding, because the
     negated point is wanted. */
  if (par25519(r[0]) == (p[31] >> 7)) Z(r[0], gf0, r[0]);

  M(r[3], r[0], r[1]);
  return 0;
}

int tweetnacl_ed25519_verify(const unsigned char *sig, const unsigned char *msg, unsigned long long len,
                             const unsigned char *pk) {
  u8 t[32], h[64], ra[64];
  gf p[4], q[4];

  /* Without this test, S + L would pass as a second signature of the same message. */
  if (!below_L(sig + 32)) return -1;
  if (unpackneg(q, pk)) return -1;

  /* h = SHA-512(R || A || M) mod L; then check R == [S]B - [h]A. */
  memcpy(ra, sig, 32);
  memcpy(ra + 32, pk, 32);
  if (sha512_2(h, ra, 64, msg, len)) return -1;
  reduce(h);
  scalarmult(p, q, h);

  /* q no longer holds the key, as scalarmult has overwritten it, so it is free for the other
     multiple. */
  scalarbase(q, sig + 32);
  add(p, q);
  pack(t, p);

  return verify32(sig, t);
}

/* The clamped secret scalar and the nonce prefix of a seed. */
static void expand(u8 d[64], const u8 *seed) {
  /* The first 32 bytes become the scalar, the last 32 the prefix. Clamping makes the scalar a
     multiple of 8 with bit 254 set and bit 255 clear: a last byte of 0x03 turns into 0x43. */
  sha512(d, seed, 32);
  d[0] &= 248;
  d[31] &= 127;
  d[31] |= 64;
}

void tweetnacl_ed25519_public_key(unsigned char *pk, const unsigned char *seed) {
  u8 d[64];
  gf p[4];
  expand(d, seed);
  scalarbase(p, d);
  pack(pk, p);
}

int tweetnacl_ed25519_sign(unsigned char *sig, const unsigned char *msg, unsigned long long len,
                           const unsigned char *seed) {
  u8 d[64], h[64], r[64], ra[64];
  i64 x[64];
  int i, j;
  gf p[4];

  expand(d, seed);
  /* r = SHA-512(prefix || M) mod L; R = [r]B. */
  if (sha512_2(r, d + 32, 32, msg, len)) return -1;
  reduce(r);
  scalarbase(p, r);
  pack(ra, p);
  tweetnacl_ed25519_public_key(ra + 32, seed);

  /* S = r + SHA-512(R || A || M) * a mod L. */
  if (sha512_2(h, ra, 64, msg, len)) return -1;
  reduce(h);
  /* Byte products are summed without carries, at most 32 * 255 * 255 + 255 per digit, and modL
     does both carrying and reduction. */
  for (i = 0; i < 64; ++i) x[i] = 0;
  for (i = 0; i < 32; ++i) x[i] = (i64)(u64)r[i];
  for (i = 0; i < 32; ++i)
    for (j = 0; j < 32; ++j) x[i + j] += h[i] * (i64)(u64)d[j];
  memcpy(sig, ra, 32);
  modL(sig + 32, x);
  return 0;
}
