// Arithmetic and comparison kinds: $add, $sub, $mul, $div, $mod, $neg, $eq, $ne, $lt, $le, $gt,
// $ge.
//
// Values follow the Yosys cell library. Each operand is its bit list read as an integer, signed
// (two's complement of its own width) when the cell's flag is set; the operation is exact on
// those integers and the result is written to Y modulo 2^|Y|. A comparison writes 0 or 1 to Y[0]
// and 0 to every further bit. A zero divisor gives 0 for $div and $mod, like a two-state Verilog
// simulation; the signed quotient of the most negative value by −1 is the exact 2^(|A|−1), which
// wraps when Y has no more bits than A, and its remainder is 0.
//
// Fast path: the whole computation on 64-bit words whenever that is exact (see each kind). For
// $add, $sub, $mul and $neg the low |Y| bits of the result depend only on the low |Y| bits of the
// operands, so any Y of at most 64 bits takes it, whatever the operands' widths.
#include "cell/simlib/simlib.h"
#include "cell/simlib/word_access.h"

namespace kestrin {
namespace {

using namespace word;
using wide::LimbBuffer;

enum class RingOp { Add, Sub, Mul };

template <RingOp Op, class Nets>
void eval_ring(const SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kA);
    const NetList b = list.list(cell, slot::kB);
    const NetList y = list.list(cell, slot::kY);
    const bool sign = is_signed(cell);
    if (y.size() <= 64) {
        const uint64_t av = read_word(nets, a, sign);
        const uint64_t bv = read_word(nets, b, sign);
        uint64_t r = 0;
        switch (Op) {
            case RingOp::Add: r = av + bv; break;
            case RingOp::Sub: r = av - bv; break;
            case RingOp::Mul: r = av * bv; break;
        }
        write_word(nets, y, r, 0);
        return;
    }
    const size_t n = wide::limbs_for(y.size());
    LimbBuffer av(n), bv(n), r(n);
    read_limbs(nets, a, av.span(), sign);
    read_limbs(nets, b, bv.span(), sign);
    switch (Op) {
        case RingOp::Add: wide::add(r.span(), av.span(), bv.span()); break;
        case RingOp::Sub: wide::sub(r.span(), av.span(), bv.span()); break;
        case RingOp::Mul: wide::mul(r.span(), av.span(), bv.span()); break;
    }
    write_limbs(nets, y, r.span(), 0);
}

enum class DivOp { Quotient, Remainder };

// Signed 64-bit division with the cell library's rules for the two cases that C++ leaves
// undefined. The result is the exact value as a 64-bit pattern plus the bit that extends it.
struct DivResult {
    uint64_t value;
    Bit fill;
};

DivResult divide_word(DivOp op, uint64_t av, uint64_t bv, bool sign) {
    if (bv == 0) return {0, 0};
    if (!sign) return {op == DivOp::Quotient ? av / bv : av % bv, 0};
    const auto sa = static_cast<int64_t>(av);
    const auto sb = static_cast<int64_t>(bv);
    if (sa == INT64_MIN && sb == -1) {
        // The exact quotient +2^63: pattern 1 followed by zeros above it; remainder 0.
        return op == DivOp::Quotient ? DivResult{av, 0} : DivResult{0, 0};
    }
    const int64_t r = op == DivOp::Quotient ? sa / sb : sa % sb;
    return {static_cast<uint64_t>(r), static_cast<Bit>(r < 0)};
}

template <DivOp Op, class Nets>
void eval_divide(const SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kA);
    const NetList b = list.list(cell, slot::kB);
    const NetList y = list.list(cell, slot::kY);
    const bool sign = is_signed(cell);
    if (a.size() <= 64 && b.size() <= 64) {
        // Operands of at most 64 bits: their extension to 64 bits holds the exact values.
        const uint64_t av = read_word(nets, a, sign);
        const uint64_t bv = read_word(nets, b, sign);
        const DivResult r = divide_word(Op, av, bv, sign);
        write_word(nets, y, r.value, r.fill);
        return;
    }
    // Working width max(|A|, |B|, |Y|): operands extended to it keep their exact values, and
    // the result modulo 2^width covers every bit of Y.
    size_t width = a.size() > b.size() ? a.size() : b.size();
    if (y.size() > width) width = y.size();
    const size_t n = wide::limbs_for(width);
    LimbBuffer av(n), bv(n), q(n), r(n);
    read_limbs(nets, a, av.span(), sign);
    read_limbs(nets, b, bv.span(), sign);
    if (wide::is_zero(bv.span())) {
        write_limbs(nets, y, q.span(), 0);
        return;
    }
    const bool a_negative = sign && wide::is_negative(av.span());
    const bool b_negative = sign && wide::is_negative(bv.span());
    // Magnitudes; the most negative value is its own magnitude as an unsigned number.
    if (a_negative) wide::negate(av.span());
    if (b_negative) wide::negate(bv.span());
    wide::divmod(q.span(), r.span(), av.span(), bv.span());
    if (Op == DivOp::Quotient) {
        if (a_negative != b_negative) wide::negate(q.span());
        write_limbs(nets, y, q.span(), 0);
    } else {
        // The remainder takes the dividend's sign.
        if (a_negative) wide::negate(r.span());
        write_limbs(nets, y, r.span(), 0);
    }
}

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

bool compare_result(CompareOp op, int order) {
    switch (op) {
        case CompareOp::Eq: return order == 0;
        case CompareOp::Ne: return order != 0;
        case CompareOp::Lt: return order < 0;
        case CompareOp::Le: return order <= 0;
        case CompareOp::Gt: return order > 0;
        case CompareOp::Ge: return order >= 0;
    }
    return false;
}

template <CompareOp Op, class Nets>
void eval_compare(const SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kA);
    const NetList b = list.list(cell, slot::kB);
    const NetList y = list.list(cell, slot::kY);
    const bool sign = is_signed(cell);
    int order = 0;
    if (a.size() <= 64 && b.size() <= 64) {
        const uint64_t av = read_word(nets, a, sign);
        const uint64_t bv = read_word(nets, b, sign);
        if (sign) {
            const auto sa = static_cast<int64_t>(av);
            const auto sb = static_cast<int64_t>(bv);
            order = sa < sb ? -1 : (sa > sb ? 1 : 0);
        } else {
            order = av < bv ? -1 : (av > bv ? 1 : 0);
        }
    } else {
        // Both operands extended to the wider one's width (whole limbs, so that the top limb
        // carries the sign).
        const size_t width = a.size() > b.size() ? a.size() : b.size();
        const size_t n = wide::limbs_for(width);
        LimbBuffer av(n), bv(n);
        read_limbs(nets, a, av.span(), sign);
        read_limbs(nets, b, bv.span(), sign);
        order = sign ? wide::compare_signed(av.span(), bv.span()) : wide::compare(av.span(), bv.span());
    }
    write_word(nets, y, compare_result(Op, order) ? 1 : 0, 0);
}

}  // namespace

template <class Nets>
void eval_WordAdd(SimCell& cell, const CellList& list, Nets& nets) {
    eval_ring<RingOp::Add>(cell, list, nets);
}

template <class Nets>
void eval_WordSub(SimCell& cell, const CellList& list, Nets& nets) {
    eval_ring<RingOp::Sub>(cell, list, nets);
}

template <class Nets>
void eval_WordMul(SimCell& cell, const CellList& list, Nets& nets) {
    eval_ring<RingOp::Mul>(cell, list, nets);
}

template <class Nets>
void eval_WordDiv(SimCell& cell, const CellList& list, Nets& nets) {
    eval_divide<DivOp::Quotient>(cell, list, nets);
}

template <class Nets>
void eval_WordMod(SimCell& cell, const CellList& list, Nets& nets) {
    eval_divide<DivOp::Remainder>(cell, list, nets);
}

template <class Nets>
void eval_WordNeg(SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kUnaryA);
    const NetList y = list.list(cell, slot::kUnaryY);
    const bool sign = is_signed(cell);
    if (y.size() <= 64) {
        write_word(nets, y, 0 - read_word(nets, a, sign), 0);
        return;
    }
    LimbBuffer av(wide::limbs_for(y.size()));
    read_limbs(nets, a, av.span(), sign);
    wide::negate(av.span());
    write_limbs(nets, y, av.span(), 0);
}

template <class Nets>
void eval_WordEq(SimCell& cell, const CellList& list, Nets& nets) {
    eval_compare<CompareOp::Eq>(cell, list, nets);
}

template <class Nets>
void eval_WordNe(SimCell& cell, const CellList& list, Nets& nets) {
    eval_compare<CompareOp::Ne>(cell, list, nets);
}

template <class Nets>
void eval_WordLt(SimCell& cell, const CellList& list, Nets& nets) {
    eval_compare<CompareOp::Lt>(cell, list, nets);
}

template <class Nets>
void eval_WordLe(SimCell& cell, const CellList& list, Nets& nets) {
    eval_compare<CompareOp::Le>(cell, list, nets);
}

template <class Nets>
void eval_WordGt(SimCell& cell, const CellList& list, Nets& nets) {
    eval_compare<CompareOp::Gt>(cell, list, nets);
}

template <class Nets>
void eval_WordGe(SimCell& cell, const CellList& list, Nets& nets) {
    eval_compare<CompareOp::Ge>(cell, list, nets);
}

KESTRIN_INSTANTIATE_WORD_EVAL(WordAdd)
KESTRIN_INSTANTIATE_WORD_EVAL(WordSub)
KESTRIN_INSTANTIATE_WORD_EVAL(WordMul)
KESTRIN_INSTANTIATE_WORD_EVAL(WordDiv)
KESTRIN_INSTANTIATE_WORD_EVAL(WordMod)
KESTRIN_INSTANTIATE_WORD_EVAL(WordNeg)
KESTRIN_INSTANTIATE_WORD_EVAL(WordEq)
KESTRIN_INSTANTIATE_WORD_EVAL(WordNe)
KESTRIN_INSTANTIATE_WORD_EVAL(WordLt)
KESTRIN_INSTANTIATE_WORD_EVAL(WordLe)
KESTRIN_INSTANTIATE_WORD_EVAL(WordGt)
KESTRIN_INSTANTIATE_WORD_EVAL(WordGe)

}  // namespace kestrin
