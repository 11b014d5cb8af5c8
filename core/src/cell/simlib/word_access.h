// Record slots of the word-level kinds and the moves between nets and machine words that their
// evaluation is made of. Internal to the word-level library.
//
// Contract shared by every evaluation: all input nets are read before the first output net is
// written, inputs in the order A, B (S first where a kind has a selector). Through the checked
// view a read outside the store ends the call, so a cell whose inputs fail writes nothing; the
// unchecked view may skip reads whose value cannot matter, which `probe` makes up for when
// checking.
#pragma once

#include <cstdint>
#include <span>

#include "cell/cell.h"
#include "cell/simlib/wide_int.h"
#include "signal/signal.h"

namespace kestrin::word {

// Slot numbers in SimCell::pins. A list occupies two slots (offset, length in CellList::nets);
// a single-bit pin one slot holding its net id.
namespace slot {
// Two-operand kinds (arithmetic, comparison, bitwise, logic, shift): a, b, y.
inline constexpr int kA = 0;
inline constexpr int kB = 2;
inline constexpr int kY = 4;
// One-operand kinds ($neg, $not, $pos, $logic_not, $reduce_*): a, y.
inline constexpr int kUnaryA = 0;
inline constexpr int kUnaryY = 2;
// $mux: a, b, y, then the net s.
inline constexpr int kMuxA = 0;
inline constexpr int kMuxB = 2;
inline constexpr int kMuxY = 4;
inline constexpr int kMuxS = 6;
// $bmux: s, a, y.
inline constexpr int kBmuxS = 0;
inline constexpr int kBmuxA = 2;
inline constexpr int kBmuxY = 4;
// $pmux: s, a, b, y.
inline constexpr int kPmuxS = 0;
inline constexpr int kPmuxA = 2;
inline constexpr int kPmuxB = 4;
inline constexpr int kPmuxY = 6;
// $dff: d, q, then the net clk.
inline constexpr int kDffD = 0;
inline constexpr int kDffQ = 2;
inline constexpr int kDffClk = 4;
// $adffe: arst_value (offset, length in CellList::bits), d, q, then the nets clk, arst, en.
inline constexpr int kAdffeArstValue = 0;
inline constexpr int kAdffeD = 2;
inline constexpr int kAdffeQ = 4;
inline constexpr int kAdffeClk = 6;
inline constexpr int kAdffeArst = 7;
inline constexpr int kAdffeEn = 8;
// $aldff: ad, d, q, then the nets clk, aload.
inline constexpr int kAldffAd = 0;
inline constexpr int kAldffD = 2;
inline constexpr int kAldffQ = 4;
inline constexpr int kAldffClk = 6;
inline constexpr int kAldffAload = 7;
}  // namespace slot

using NetList = std::span<const NetId>;

// True for the view that range-tests every net id.
template <class Nets>
inline constexpr bool kChecked = false;
template <>
inline constexpr bool kChecked<NetAccess<true>> = true;

// Reads list[from ..] only for their range test; the values are not needed. Does nothing on the
// unchecked view.
template <class Nets>
inline void probe(Nets& nets, NetList list, size_t from) {
    if constexpr (kChecked<Nets>) {
        for (size_t i = from; i < list.size(); ++i) (void)nets.get(list[i]);
    }
}

// The value of the list's low min(|list|, 64) bits; a list of fewer than 64 bits is extended to
// 64, by its top bit when `sign` is set, else by zeros. Every net of the list is read.
template <class Nets>
inline uint64_t read_word(Nets& nets, NetList list, bool sign) {
    const size_t n = list.size() < 64 ? list.size() : 64;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(nets.get(list[i])) << i;
    probe(nets, list, 64);
    if (sign && n > 0 && n < 64 && ((v >> (n - 1)) & 1)) v |= ~uint64_t{0} << n;
    return v;
}

// The unsigned value of the list, saturated at 2^64 − 1 when a bit from position 64 up is set
// (every shift amount of that size shifts everything out).
template <class Nets>
inline uint64_t read_amount(Nets& nets, NetList list) {
    const size_t n = list.size() < 64 ? list.size() : 64;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(nets.get(list[i])) << i;
    bool beyond = false;
    for (size_t i = 64; i < list.size(); ++i) beyond |= nets.get(list[i]) != 0;
    return beyond ? ~uint64_t{0} : v;
}

// Writes bit i of v to list[i], and `fill` from bit 64 up.
template <class Nets>
inline void write_word(Nets& nets, NetList list, uint64_t v, Bit fill) {
    const size_t n = list.size() < 64 ? list.size() : 64;
    for (size_t i = 0; i < n; ++i) nets.set(list[i], static_cast<Bit>((v >> i) & 1));
    for (size_t i = 64; i < list.size(); ++i) nets.set(list[i], fill);
}

// Reads the list into a zeroed limb array: bits beyond the array are only range-tested, and a
// list shorter than the array is extended over the whole array (top bit when `sign`, else 0).
template <class Nets>
inline void read_limbs(Nets& nets, NetList list, std::span<wide::Limb> out, bool sign) {
    const uint64_t capacity = static_cast<uint64_t>(out.size()) * 64;
    const size_t n = list.size() < capacity ? list.size() : static_cast<size_t>(capacity);
    for (size_t i = 0; i < n; ++i) out[i / 64] |= static_cast<wide::Limb>(nets.get(list[i])) << (i % 64);
    probe(nets, list, n);
    wide::extend(out, n, sign);
}

// Writes bit i of v to list[i], and `fill` beyond the array.
template <class Nets>
inline void write_limbs(Nets& nets, NetList list, std::span<const wide::Limb> v, Bit fill) {
    const uint64_t capacity = static_cast<uint64_t>(v.size()) * 64;
    for (size_t i = 0; i < list.size(); ++i) {
        nets.set(list[i], i < capacity ? static_cast<Bit>(wide::bit(v, i)) : fill);
    }
}

// Copies source to destination pair by pair up to the shorter length, reading every source net
// of those pairs before writing the first destination net, so that overlapping lists (a register
// whose input is its own shifted output) take the values from before the copy.
template <class Nets>
inline void sampled_copy(Nets& nets, NetList source, NetList destination) {
    const size_t n = source.size() < destination.size() ? source.size() : destination.size();
    if (n <= 64) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(nets.get(source[i])) << i;
        for (size_t i = 0; i < n; ++i) nets.set(destination[i], static_cast<Bit>((v >> i) & 1));
        return;
    }
    wide::LimbBuffer buffer(wide::limbs_for(n));
    std::span<wide::Limb> v = buffer.span();
    for (size_t i = 0; i < n; ++i) v[i / 64] |= static_cast<wide::Limb>(nets.get(source[i])) << (i % 64);
    for (size_t i = 0; i < n; ++i) nets.set(destination[i], static_cast<Bit>(wide::bit(v, i)));
}

// The store's pairwise copy_bits: each read follows the previous pair's write.
template <class Nets>
inline void copy_pairwise(Nets& nets, NetList source, NetList destination) {
    const size_t n = source.size() < destination.size() ? source.size() : destination.size();
    for (size_t i = 0; i < n; ++i) nets.set(destination[i], nets.get(source[i]));
}

inline bool is_signed(const SimCell& cell) { return (cell.flags & cell_flag::kSigned) != 0; }

}  // namespace kestrin::word
