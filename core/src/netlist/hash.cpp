// The text hash of the ordered maps: 64-bit multiply-fold mixing over 8-byte words, keyed by
// a seed drawn once per process, so that names chosen by a file cannot force collisions
// across runs.
#include <chrono>
#include <cstring>
#include <sys/random.h>

#include "netlist/ordered_map.h"

namespace kestrin {

namespace {

constexpr uint64_t kMul0 = 0xa0761d6478bd642full;
constexpr uint64_t kMul1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kMul2 = 0x8ebc6af09c88c6e3ull;

// The 128-bit product of a and b, folded to 64 bits.
inline uint64_t fold_mul(uint64_t a, uint64_t b) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

inline uint64_t load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// 1 to 8 bytes packed into one word without reading past the end.
inline uint64_t load_tail(const unsigned char* p, size_t n) {
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return (static_cast<uint64_t>(a) << 32) | b;
    }
    return (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[n >> 1]) << 8) | p[n - 1];
}

}  // namespace

uint64_t hash_seed() {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        // No entropy source: fall back to the clock and an address, still different per process.
        seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed ^= reinterpret_cast<uintptr_t>(&seed);
    }
    return seed;
}

uint64_t hash_text(std::string_view text, uint64_t seed) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    uint64_t h = seed ^ fold_mul(n ^ kMul0, kMul1);
    while (n > 8) {
        h = fold_mul(h ^ load64(p), kMul1);
        p += 8;
        n -= 8;
    }
    if (n > 0) h = fold_mul(h ^ load_tail(p, n), kMul2);
    return fold_mul(h ^ kMul0, h ^ kMul2 ^ text.size());
}

}  // namespace kestrin
