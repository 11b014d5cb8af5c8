// Fixed-length unsigned arithmetic on little-endian arrays of 64-bit limbs.
//
// The word-level cells use it only when an operand or a result is wider than one machine word.
// Every operation works on spans of one common length n and is exact modulo 2^(64·n); signed
// values are two's complement over the whole span, so a value read from a narrower bit width is
// first sign- or zero-extended with `extend`. Nothing here allocates except `divmod` for spans
// wider than its inline scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kestrin::wide {

using Limb = uint64_t;

// Number of limbs that hold `bits` bits.
constexpr size_t limbs_for(uint64_t bits) { return static_cast<size_t>(bits / 64 + (bits % 64 != 0)); }

// A zero-filled limb array of a length fixed at construction; short arrays live inline, so the
// common widths of a few hundred bits need no heap.
class LimbBuffer {
public:
    explicit LimbBuffer(size_t count) : size_(count) {
        if (count <= kInline) {
            data_ = inline_;
            for (size_t i = 0; i < count; ++i) inline_[i] = 0;
        } else {
            heap_ = std::make_unique<Limb[]>(count);  // value-initialised: zeros
            data_ = heap_.get();
        }
    }
    LimbBuffer(const LimbBuffer&) = delete;
    LimbBuffer& operator=(const LimbBuffer&) = delete;

    std::span<Limb> span() noexcept { return {data_, size_}; }
    std::span<const Limb> span() const noexcept { return {data_, size_}; }
    Limb* data() noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    static constexpr size_t kInline = 8;
    Limb inline_[kInline];
    std::unique_ptr<Limb[]> heap_;  // storage when count exceeds kInline
    Limb* data_ = nullptr;          // inline_ or heap_
    size_t size_ = 0;
};

// Bit i of x (i below 64·|x|).
inline unsigned bit(std::span<const Limb> x, uint64_t i) { return static_cast<unsigned>((x[i / 64] >> (i % 64)) & 1); }

// Every bit from position `from_bits` up takes bit from_bits − 1 when `sign` is set and
// from_bits > 0, else 0. A from_bits at or beyond 64·|x| changes nothing.
void extend(std::span<Limb> x, uint64_t from_bits, bool sign);
// Clears every bit from position `bits` up.
inline void truncate(std::span<Limb> x, uint64_t bits) { extend(x, bits, false); }

bool is_zero(std::span<const Limb> x);
// The top bit of the span: the sign of a two's-complement value.
inline bool is_negative(std::span<const Limb> x) { return !x.empty() && (x.back() >> 63) != 0; }

// r := a + b, a − b; r may be a or b.
void add(std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b);
void sub(std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b);
// x := 0 − x.
void negate(std::span<Limb> x);
// r := low 64·n bits of a · b; r must not overlap a or b.
void mul(std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b);
// Unsigned quotient and remainder, q := a / b, r := a mod b, for b ≠ 0. q and r must not overlap
// each other, a or b.
void divmod(std::span<Limb> q, std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b);

// −1, 0 or 1 as a is below, equal to or above b, unsigned or as two's-complement values.
int compare(std::span<const Limb> a, std::span<const Limb> b);
int compare_signed(std::span<const Limb> a, std::span<const Limb> b);

// r := a shifted by k places, zeros entering (logical shifts); k of 64·n or more gives 0. r must
// not overlap a.
void shift_left(std::span<Limb> r, std::span<const Limb> a, uint64_t k);
void shift_right(std::span<Limb> r, std::span<const Limb> a, uint64_t k);

}  // namespace kestrin::wide
