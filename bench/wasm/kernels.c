// Four kernels for comparing interpreters, compiled for wasm32 without a C library.
#define EXPORT(name) __attribute__((export_name(name)))

// The sum is formed before the exclusive or, and both uses of s read the old value: from 1 it goes
// to 31, 962, then 29824 ^ 7 = 29831. Each step needs the one before it, and unsigned arithmetic
// makes the overflow well defined.
EXPORT("int_loop") int int_loop(int n) {
  unsigned s = 1;
  for (int i = 0; i < n; ++i) s = s * 31u + (unsigned)i ^ (s >> 7);
  return (int)s;
}

// byte_loop fills this and sha256 reads it, so within one instance the hash result depends on
// whether byte_loop ran before; until then the bytes are zero.
static unsigned char buffer[64 << 20];

// Writes and then sums every byte of 64 MiB.
EXPORT("byte_loop") int byte_loop(int seed) {
  // As 7 is odd, each run of 256 bytes holds every value once and adds 32640, so the sum is the
  // same for every seed: the 262144 runs wrap to -33554432.
  for (unsigned i = 0; i < sizeof buffer; ++i) buffer[i] = (unsigned char)(i * 7u + (unsigned)seed);
  unsigned s = 0;
  for (unsigned i = 0; i < sizeof buffer; ++i) s += buffer[i];
  return (int)s;
}

static const unsigned k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must lie between 1 and 31, as a shift by 32 is undefined; the calls here pass 2 to 25.
static unsigned rotr(unsigned x, int n) { return (x >> n) | (x << (32 - n)); }

// SHA-256 compression over `blocks` 64-byte blocks of the buffer (no padding: a kernel, not a hash
// function); returns the first word of the state.
EXPORT("sha256") int sha256(int blocks) {
  unsigned h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  for (int b = 0; b < blocks; ++b) {
    // The buffer holds 1048576 whole blocks, so higher block numbers start again at its front and
    // no block runs over its end.
    const unsigned char* p = buffer + ((unsigned)b * 64u) % sizeof buffer;
    unsigned w[64];
    // The words are big-endian, whereas wasm memory is little-endian, so they are put together
    // byte by byte: 01 02 03 04 becomes 0x01020304.
    for (int i = 0; i < 16; ++i)
      w[i] = (unsigned)p[4 * i] << 24 | (unsigned)p[4 * i + 1] << 16 | (unsigned)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      unsigned s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      unsigned s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    unsigned a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      unsigned t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k256[i] + w[i];
      unsigned t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      // The order matters: each variable takes its neighbour's value before that neighbour is
      // overwritten.
      hh = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
    }
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  return (int)h[0];
}

// Escape counts of a size x size grid over [-2, 1] x [-1.5, 1.5], at most 256 steps a point.
EXPORT("mandelbrot") int mandelbrot(int size) {
  int total = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The right and bottom edges are not reached: with size 4, cr takes -2, -1.25, -0.5 and
      // 0.25.
      double cr = -2.0 + 3.0 * x / size, ci = -1.5 + 3.0 * y / size, zr = 0, zi = 0;
      int k = 0;
      while (k < 256 && zr * zr + zi * zi < 4.0) {
        // The new real part waits in t because the next line still needs the old zr.
        double t = zr * zr - zi * zi + cr;
        zi = 2 * zr * zi + ci;
        zr = t;
        ++k;
      }
      total += k;
    }
  return total;
}
