// Shift kinds: $shl, $shr. B is always an unsigned amount, of any width; `a_signed` decides only
// how A is extended. Both shifts are logical, as in the Yosys cell library:
//   $shl: A extended to |Y| bits, shifted left, zeros entering from below;
//   $shr: A extended to max(|A|, |Y|) bits, shifted right in that width, zeros entering from
//         the top (so an 8-bit signed 10000000 shifted by 1 into a 12-bit Y is 011111000000).
// An amount at or above the width shifts everything out.
#include "cell/simlib/simlib.h"
#include "cell/simlib/word_access.h"

namespace kestrin {

using namespace word;

template <class Nets>
void eval_WordShl(SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kA);
    const NetList b = list.list(cell, slot::kB);
    const NetList y = list.list(cell, slot::kY);
    const bool sign = is_signed(cell);
    if (y.size() <= 64) {
        // Only A's low |Y| bits reach Y, so its low 64 bits suffice.
        const uint64_t av = read_word(nets, a, sign);
        const uint64_t k = read_amount(nets, b);
        write_word(nets, y, k >= 64 ? 0 : av << k, 0);
        return;
    }
    const size_t n = wide::limbs_for(y.size());
    wide::LimbBuffer av(n), r(n);
    read_limbs(nets, a, av.span(), sign);
    const uint64_t k = read_amount(nets, b);
    wide::shift_left(r.span(), av.span(), k);
    write_limbs(nets, y, r.span(), 0);
}

template <class Nets>
void eval_WordShr(SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kA);
    const NetList b = list.list(cell, slot::kB);
    const NetList y = list.list(cell, slot::kY);
    const bool sign = is_signed(cell);
    const size_t width = a.size() > y.size() ? a.size() : y.size();
    if (width <= 64) {
        uint64_t av = read_word(nets, a, sign);
        // The shift runs in `width` bits: zeros, not the extension, enter above it.
        if (width < 64) av &= (uint64_t{1} << width) - 1;
        const uint64_t k = read_amount(nets, b);
        write_word(nets, y, k >= 64 ? 0 : av >> k, 0);
        return;
    }
    const size_t n = wide::limbs_for(width);
    wide::LimbBuffer av(n), r(n);
    read_limbs(nets, a, av.span(), sign);
    wide::truncate(av.span(), width);
    const uint64_t k = read_amount(nets, b);
    wide::shift_right(r.span(), av.span(), k);
    write_limbs(nets, y, r.span(), 0);
}

KESTRIN_INSTANTIATE_WORD_EVAL(WordShl)
KESTRIN_INSTANTIATE_WORD_EVAL(WordShr)

}  // namespace kestrin
