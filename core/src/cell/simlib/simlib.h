// The Yosys word-level cells (tags 96 to 125): the evaluation arms of the pass.
//
// Each arm computes what the Yosys cell library defines for its cell type at every operand and
// result width: operands are sign- or zero-extended to the width of the operation, the result
// is exact and then truncated or extended to Y. Every arm reads all of its inputs before it writes
// its first output (`$mux` excepted, which copies pair by pair), and writes only through `nets`.
// The constructors and registrations are reached through word_registrations() (cell/cell.h).
#pragma once

#include "cell/cell.h"
#include "signal/signal.h"

namespace kestrin {

// The word-level kinds, in tag order.
#define KESTRIN_WORD_KINDS(X) \
    X(WordAdd)                \
    X(WordDiv)                \
    X(WordEq)                 \
    X(WordGe)                 \
    X(WordGt)                 \
    X(WordLe)                 \
    X(WordLt)                 \
    X(WordMod)                \
    X(WordMul)                \
    X(WordNeg)                \
    X(WordNe)                 \
    X(WordSub)                \
    X(WordAldff)              \
    X(WordAdffe)              \
    X(WordBmux)               \
    X(WordLogicAnd)           \
    X(WordLogicNot)           \
    X(WordLogicOr)            \
    X(WordMux)                \
    X(WordNot)                \
    X(WordPmux)               \
    X(WordPos)                \
    X(WordAnd)                \
    X(WordOr)                 \
    X(WordXor)                \
    X(WordReduceAnd)          \
    X(WordReduceOr)           \
    X(WordDff)                \
    X(WordShl)                \
    X(WordShr)

// Evaluates one cell of the kind: reads its inputs through `nets`, writes its outputs through
// `nets`, and for the flip-flops updates cell.state last. Defined for NetAccess<false> and
// NetAccess<true> only.
#define KESTRIN_DECLARE_WORD_EVAL(kind)                                                   \
    template <class Nets>                                                                 \
    void eval_##kind(SimCell& cell, const CellList& list, Nets& nets);                    \
    extern template void eval_##kind<NetAccess<false>>(SimCell&, const CellList&, NetAccess<false>&); \
    extern template void eval_##kind<NetAccess<true>>(SimCell&, const CellList&, NetAccess<true>&);
KESTRIN_WORD_KINDS(KESTRIN_DECLARE_WORD_EVAL)
#undef KESTRIN_DECLARE_WORD_EVAL

// The explicit instantiations, one line per kind in the file that defines it.
#define KESTRIN_INSTANTIATE_WORD_EVAL(kind)                                                  \
    template void eval_##kind<NetAccess<false>>(SimCell&, const CellList&, NetAccess<false>&); \
    template void eval_##kind<NetAccess<true>>(SimCell&, const CellList&, NetAccess<true>&);

}  // namespace kestrin
