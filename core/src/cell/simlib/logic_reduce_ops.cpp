// Logic and reduction kinds: $logic_and, $logic_or, $logic_not, $reduce_and, $reduce_or (and
// $reduce_bool). Each folds its inputs into one bit as it reads them and writes only Y[0]; the
// further nets of Y are never written. An empty Y is an index failure after the inputs are read.
// $reduce_and of an A without bits is 1, the empty conjunction, as in the Yosys cell library.
#include "cell/simlib/simlib.h"
#include "cell/simlib/word_access.h"

namespace kestrin {
namespace {

using namespace word;

// True when some net of the list is 1. The unchecked view stops at the first 1.
template <class Nets>
bool any_one(Nets& nets, NetList list) {
    bool found = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (nets.get(list[i])) {
            found = true;
            if constexpr (!kChecked<Nets>) break;
        }
    }
    return found;
}

// True when every net of the list is 1 (also for an empty list). The unchecked view stops at the
// first 0.
template <class Nets>
bool all_ones(Nets& nets, NetList list) {
    bool all = true;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!nets.get(list[i])) {
            all = false;
            if constexpr (!kChecked<Nets>) break;
        }
    }
    return all;
}

template <class Nets>
void write_first(Nets& nets, NetList y, bool value) {
    if (y.empty()) fail_index(0, 0);
    nets.set(y[0], value ? 1 : 0);
}

}  // namespace

template <class Nets>
void eval_WordLogicAnd(SimCell& cell, const CellList& list, Nets& nets) {
    const bool a = any_one(nets, list.list(cell, slot::kA));
    const bool b = any_one(nets, list.list(cell, slot::kB));
    write_first(nets, list.list(cell, slot::kY), a && b);
}

template <class Nets>
void eval_WordLogicOr(SimCell& cell, const CellList& list, Nets& nets) {
    const bool a = any_one(nets, list.list(cell, slot::kA));
    const bool b = any_one(nets, list.list(cell, slot::kB));
    write_first(nets, list.list(cell, slot::kY), a || b);
}

template <class Nets>
void eval_WordLogicNot(SimCell& cell, const CellList& list, Nets& nets) {
    const bool a = any_one(nets, list.list(cell, slot::kUnaryA));
    write_first(nets, list.list(cell, slot::kUnaryY), !a);
}

template <class Nets>
void eval_WordReduceAnd(SimCell& cell, const CellList& list, Nets& nets) {
    const bool a = all_ones(nets, list.list(cell, slot::kUnaryA));
    write_first(nets, list.list(cell, slot::kUnaryY), a);
}

template <class Nets>
void eval_WordReduceOr(SimCell& cell, const CellList& list, Nets& nets) {
    const bool a = any_one(nets, list.list(cell, slot::kUnaryA));
    write_first(nets, list.list(cell, slot::kUnaryY), a);
}

KESTRIN_INSTANTIATE_WORD_EVAL(WordLogicAnd)
KESTRIN_INSTANTIATE_WORD_EVAL(WordLogicOr)
KESTRIN_INSTANTIATE_WORD_EVAL(WordLogicNot)
KESTRIN_INSTANTIATE_WORD_EVAL(WordReduceAnd)
KESTRIN_INSTANTIATE_WORD_EVAL(WordReduceOr)

}  // namespace kestrin
