// Bitwise kinds: $and, $or, $xor. Both operands are extended to |Y| bits (by their top bit when
// the cell's flag is set, else by zeros) or cut to |Y|, and combined bit by bit.
#include "cell/simlib/simlib.h"
#include "cell/simlib/word_access.h"

namespace kestrin {
namespace {

using namespace word;

enum class BitwiseOp { And, Or, Xor };

inline uint64_t combine(BitwiseOp op, uint64_t a, uint64_t b) {
    switch (op) {
        case BitwiseOp::And: return a & b;
        case BitwiseOp::Or: return a | b;
        case BitwiseOp::Xor: return a ^ b;
    }
    return 0;
}

template <BitwiseOp Op, class Nets>
void eval_bitwise(const SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kA);
    const NetList b = list.list(cell, slot::kB);
    const NetList y = list.list(cell, slot::kY);
    const bool sign = is_signed(cell);
    if (y.size() <= 64) {
        const uint64_t av = read_word(nets, a, sign);
        const uint64_t bv = read_word(nets, b, sign);
        write_word(nets, y, combine(Op, av, bv), 0);
        return;
    }
    const size_t n = wide::limbs_for(y.size());
    wide::LimbBuffer av(n), bv(n);
    read_limbs(nets, a, av.span(), sign);
    read_limbs(nets, b, bv.span(), sign);
    std::span<wide::Limb> r = av.span();
    std::span<const wide::Limb> other = bv.span();
    for (size_t i = 0; i < n; ++i) r[i] = combine(Op, r[i], other[i]);
    write_limbs(nets, y, r, 0);
}

}  // namespace

template <class Nets>
void eval_WordAnd(SimCell& cell, const CellList& list, Nets& nets) {
    eval_bitwise<BitwiseOp::And>(cell, list, nets);
}

template <class Nets>
void eval_WordOr(SimCell& cell, const CellList& list, Nets& nets) {
    eval_bitwise<BitwiseOp::Or>(cell, list, nets);
}

template <class Nets>
void eval_WordXor(SimCell& cell, const CellList& list, Nets& nets) {
    eval_bitwise<BitwiseOp::Xor>(cell, list, nets);
}

KESTRIN_INSTANTIATE_WORD_EVAL(WordAnd)
KESTRIN_INSTANTIATE_WORD_EVAL(WordOr)
KESTRIN_INSTANTIATE_WORD_EVAL(WordXor)

}  // namespace kestrin
