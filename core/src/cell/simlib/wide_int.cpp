/*
 * Implements the limb arithmetic declared in wide_int.h: extension, addition, subtraction,
 * negation, truncated multiplication, unsigned division, comparison and logical shifts. The binary
 * operations loop over the result's length and index both operands with the same position, so
 * every span passed in must have that length. Each limb step widens to unsigned __int128, so sums,
 * products and carries lose no bits before they are split into a limb and a carry. divmod builds
 * normalised copies in scratch LimbBuffers and runs long division on them; the other routines work
 * directly on the caller's spans.
 */
#include "cell/simlib/wide_int.h"

#include <bit>

namespace kestrin::wide {

using u128 = unsigned __int128;
using s128 = __int128;

void extend(std::span<Limb> x, uint64_t from_bits, bool sign) {
    const size_t n = x.size();
    // Example: with two limbs and from_bits 70, i is 1 and offset 6, so x[1] keeps its low 6 bits
    // and bits 70 up take bit 69 when signed.
    if (from_bits / 64 >= n) return;
    // A from_bits of 0 fills with zeros even when signed, so bit −1 is never read.
    const Limb fill = (sign && from_bits > 0 && bit(x, from_bits - 1)) ? ~Limb{0} : 0;
    size_t i = static_cast<size_t>(from_bits / 64);
    const unsigned offset = static_cast<unsigned>(from_bits % 64);
    if (offset != 0) {
        const Limb keep = (Limb{1} << offset) - 1;
        x[i] = (x[i] & keep) | (fill & ~keep);
        ++i;
    }
    for (; i < n; ++i) x[i] = fill;
}

bool is_zero(std::span<const Limb> x) {
    for (Limb v : x) {
        if (v != 0) return false;
    }
    return true;
}

void add(std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b) {
    Limb carry = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // At most 2·(2^64 − 1) + 1, so carry is 0 or 1; the carry out of the top limb is dropped,
        // giving the sum modulo 2^(64·n).
        const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
}

void sub(std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b) {
    Limb borrow = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // Both limbs are read before r[i] is written, which lets r alias a or b.
        const Limb ai = a[i];
        const Limb bi = b[i];
        const Limb d = ai - bi - borrow;
        // A borrow goes out when bi exceeds ai, or when they are equal and a borrow came in, since
        // then d wraps to all ones.
        borrow = (ai < bi || (ai == bi && borrow)) ? 1 : 0;
        r[i] = d;
    }
}

void negate(std::span<Limb> x) {
    // Two's complement: invert, then add one.
    Limb carry = 1;
    for (Limb& v : x) {
        v = ~v + carry;
        // The +1 carries on only while ~v was all ones; for {0, 1}, the low limb wraps to 0 and
        // carries, the high becomes ~1 + 1, all ones.
        carry = (carry && v == 0) ? 1 : 0;
    }
}

void mul(std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b) {
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) r[i] = 0;
    for (size_t i = 0; i < n; ++i) {
        // r was zeroed above, so a zero limb of a adds nothing and can be skipped.
        if (a[i] == 0) continue;
        Limb carry = 0;
        // Only the products that land below limb n count.
        for (size_t j = 0; i + j < n; ++j) {
            // At most (2^64 − 1)^2 + 2·(2^64 − 1), which is 2^128 − 1, so the sum fits; carries
            // past limb n − 1 are dropped.
            const u128 p = static_cast<u128>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<Limb>(p);
            carry = static_cast<Limb>(p >> 64);
        }
    }
}

namespace {

// Number of limbs up to the highest non-zero one.
size_t significant(std::span<const Limb> x) {
    size_t n = x.size();
    while (n > 0 && x[n - 1] == 0) --n;
    return n;
}

}  // namespace

void divmod(std::span<Limb> q, std::span<Limb> r, std::span<const Limb> a, std::span<const Limb> b) {
    for (Limb& v : q) v = 0;
    for (Limb& v : r) v = 0;
    const size_t m = significant(a);
    const size_t n = significant(b);
    // A dividend with fewer significant limbs is below the divisor: quotient 0, remainder a; this
    // also covers a zero dividend.
    if (m < n) {
        for (size_t i = 0; i < m; ++i) r[i] = a[i];
        return;
    }
    if (n == 1) {
        // One-limb divisor: long division limb by limb.
        const Limb d = b[0];
        Limb rem = 0;
        // rem stays below d, so cur / d fits in one limb.
        for (size_t j = m; j-- > 0;) {
            const u128 cur = (static_cast<u128>(rem) << 64) | a[j];
            q[j] = static_cast<Limb>(cur / d);
            rem = static_cast<Limb>(cur % d);
        }
        r[0] = rem;
        return;
    }

    // Knuth's algorithm D on 64-bit digits. Normalise so that the divisor's top limb has its
    // high bit set; then each quotient digit estimated from the top two dividend limbs is at
    // most two too large, and the add-back step repairs the rare remaining overshoot.
    const unsigned s = static_cast<unsigned>(std::countl_zero(b[n - 1]));
    LimbBuffer vn_buf(n);
    LimbBuffer un_buf(m + 1);
    Limb* vn = vn_buf.data();
    Limb* un = un_buf.data();
    // Guards the shift by 64 that s of 0 would otherwise need.
    auto high_part = [s](Limb lower) -> Limb { return s == 0 ? 0 : lower >> (64 - s); };
    for (size_t i = n - 1; i > 0; --i) vn[i] = (b[i] << s) | high_part(b[i - 1]);
    vn[0] = b[0] << s;
    // The extra top limb of un takes the bits shifted out of a's top limb.
    un[m] = high_part(a[m - 1]);
    for (size_t i = m - 1; i > 0; --i) un[i] = (a[i] << s) | high_part(a[i - 1]);
    un[0] = a[0] << s;

    const u128 base = static_cast<u128>(1) << 64;
    // Produces the quotient digits from q[m − n] down to q[0], each from the window un[j .. j +
    // n].
    for (size_t j = m - n + 1; j-- > 0;) {
        const u128 top = (static_cast<u128>(un[j + n]) << 64) | un[j + n - 1];
        u128 qhat = top / vn[n - 1];
        u128 rhat = top % vn[n - 1];
        while (qhat >= base || qhat * vn[n - 2] > ((rhat << 64) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            // Once rhat reaches 2^64 the second test cannot hold, and rhat << 64 would overflow.
            if (rhat >= base) break;
        }

        // Multiply and subtract qhat · vn from un[j .. j + n].
        s128 borrow = 0;
        u128 carry = 0;
        for (size_t i = 0; i < n; ++i) {
            const u128 p = qhat * vn[i] + carry;
            carry = p >> 64;
            const s128 t = static_cast<s128>(un[i + j]) - static_cast<s128>(static_cast<Limb>(p)) + borrow;
            un[i + j] = static_cast<Limb>(t);
            borrow = t >> 64;  // 0 or −1
        }
        // A negative t means qhat · vn exceeded the window.
        const s128 t = static_cast<s128>(un[j + n]) - static_cast<s128>(carry) + borrow;
        un[j + n] = static_cast<Limb>(t);

        Limb digit = static_cast<Limb>(qhat);
        if (t < 0) {
            // Subtracted one divisor too many: add it back.
            --digit;
            Limb c = 0;
            for (size_t i = 0; i < n; ++i) {
                const u128 sum = static_cast<u128>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<Limb>(sum);
                c = static_cast<Limb>(sum >> 64);
            }
            un[j + n] += c;
        }
        q[j] = digit;
    }
    // The remainder is the low n limbs of un, shifted back.
    for (size_t i = 0; i + 1 < n; ++i) r[i] = (un[i] >> s) | (s == 0 ? 0 : un[i + 1] << (64 - s));
    r[n - 1] = un[n - 1] >> s;
}

int compare(std::span<const Limb> a, std::span<const Limb> b) {
    for (size_t i = a.size(); i-- > 0;) {
        // The highest differing limb decides.
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int compare_signed(std::span<const Limb> a, std::span<const Limb> b) {
    const bool na = is_negative(a);
    const bool nb = is_negative(b);
    // Differing top bits: the negative value is the smaller.
    if (na != nb) return na ? -1 : 1;
    // Same sign: two's-complement order equals unsigned order.
    return compare(a, b);
}

void shift_left(std::span<Limb> r, std::span<const Limb> a, uint64_t k) {
    const size_t n = r.size();
    const uint64_t limb_shift = k / 64;
    const unsigned bit_shift = static_cast<unsigned>(k % 64);
    for (size_t i = n; i-- > 0;) {
        // Example: k 70 over two limbs gives limb_shift 1 and bit_shift 6, so r[0] is 0 and r[1]
        // is a[0] << 6.
        if (i < limb_shift) {
            r[i] = 0;
            continue;
        }
        const size_t src = static_cast<size_t>(i - limb_shift);
        Limb v = a[src] << bit_shift;
        // Skipped at bit_shift 0, where a shift by 64 would be needed.
        if (bit_shift != 0 && src > 0) v |= a[src - 1] >> (64 - bit_shift);
        r[i] = v;
    }
}

void shift_right(std::span<Limb> r, std::span<const Limb> a, uint64_t k) {
    const size_t n = r.size();
    const uint64_t limb_shift = k / 64;
    const unsigned bit_shift = static_cast<unsigned>(k % 64);
    for (size_t i = 0; i < n; ++i) {
        // Written as a subtraction: a source limb of index i + limb_shift at or beyond n yields
        // zero.
        if (limb_shift >= n - i) {
            r[i] = 0;
            continue;
        }
        const size_t src = static_cast<size_t>(i + limb_shift);
        Limb v = a[src] >> bit_shift;
        // The top source limb has nothing above it, so zeros enter there.
        if (bit_shift != 0 && src + 1 < n) v |= a[src + 1] << (64 - bit_shift);
        r[i] = v;
    }
}

}  // namespace kestrin::wide
