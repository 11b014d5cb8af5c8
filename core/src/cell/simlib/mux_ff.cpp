// Multiplexers ($mux, $bmux, $pmux), copy and inversion ($pos, $not) and flip-flops ($dff,
// $adffe, $aldff): their hand-written constructors and their evaluation.
#include <algorithm>
#include <new>

#include "cell/simlib/simlib.h"
#include "cell/simlib/word_access.h"
#include "cell/simlib/word_constructors.h"

namespace kestrin {

namespace word {
namespace {

// Any nonzero parameter value sets the flag, so a CLK_POLARITY of 1 (or of any other nonzero
// value) gives kClkPolarity.
inline uint8_t flag_if(uint64_t parameter, uint8_t flag) { return parameter != 0 ? flag : 0; }

// Builds the pattern of `width` bits whose bit i is bit i of `value` below 64 and 0 above.
BitVector reset_pattern(uint64_t value, uint64_t width) {
    // The width is compared against what a BitVector can hold before it is narrowed to size_t, so
    // an oversized WIDTH or Q fails here instead of being truncated.
    if (width > BitVector().max_size()) throw std::bad_alloc();
    BitVector bits(static_cast<size_t>(width), 0);
    // Only the first 64 bits come from value, because shifting a uint64_t by 64 or more is
    // undefined; higher bits stay 0. For example, value 5 with width 4 gives bits 1, 0, 1, 0.
    for (uint64_t i = 0; i < width && i < 64; ++i) bits[i] = static_cast<Bit>((value >> i) & 1);
    return bits;
}

}  // namespace

// Only the first net of CLK is kept, while D and Q are stored as whole net lists. No WIDTH is
// read, so the copy length at evaluation follows the lists themselves. Every parameter and pin is
// looked up before the record is filled.
SimCell build_dff(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    const uint64_t clk_polarity = required_parameter(parameters, "CLK_POLARITY");
    const NetId clk = first_net(required_pin(connections, "CLK"));
    const auto& d = required_pin(connections, "D");
    const auto& q = required_pin(connections, "Q");
    SimCell cell;
    cell.tag = CellTag::WordDff;
    cell.flags = flag_if(clk_polarity, cell_flag::kClkPolarity);
    store_list(cell, slot::kDffD, arena, d);
    store_list(cell, slot::kDffQ, arena, q);
    cell.pins[slot::kDffClk] = arena.pin(clk);
    return cell;
}

// ARST_VALUE contributes only its low 64 bits, and WIDTH is used only to size the reset pattern.
// CLK, ARST and EN keep only their first net. The flags record the three polarities that
// eval_WordAdffe compares against.
SimCell build_adffe(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    const uint64_t arst_value = required_parameter(parameters, "ARST_VALUE");
    const uint64_t width = required_parameter(parameters, "WIDTH");
    const uint64_t clk_polarity = required_parameter(parameters, "CLK_POLARITY");
    const uint64_t en_polarity = required_parameter(parameters, "EN_POLARITY");
    const uint64_t arst_polarity = required_parameter(parameters, "ARST_POLARITY");
    const NetId clk = first_net(required_pin(connections, "CLK"));
    const NetId arst = first_net(required_pin(connections, "ARST"));
    const NetId en = first_net(required_pin(connections, "EN"));
    const auto& d = required_pin(connections, "D");
    const auto& q = required_pin(connections, "Q");
    // A reset loads min(WIDTH, |Q|) bits, so only those are kept: the memory follows the nets,
    // not the parameter.
    const BitVector pattern = reset_pattern(arst_value, std::min<uint64_t>(width, q.size()));
    SimCell cell;
    cell.tag = CellTag::WordAdffe;
    cell.flags = static_cast<uint8_t>(flag_if(clk_polarity, cell_flag::kClkPolarity) |
                                      flag_if(en_polarity, cell_flag::kEnPolarity) |
                                      flag_if(arst_polarity, cell_flag::kArstPolarity));
    // The pattern's place in the arena and its length occupy two adjacent slots; eval_WordAdffe
    // reads them back together through bit_list.
    cell.pins[slot::kAdffeArstValue] = arena.add_bits(pattern);
    cell.pins[slot::kAdffeArstValue + 1] = static_cast<uint32_t>(pattern.size());  // add_bits checked it
    store_list(cell, slot::kAdffeD, arena, d);
    store_list(cell, slot::kAdffeQ, arena, q);
    cell.pins[slot::kAdffeClk] = arena.pin(clk);
    cell.pins[slot::kAdffeArst] = arena.pin(arst);
    cell.pins[slot::kAdffeEn] = arena.pin(en);
    return cell;
}

// AD, D and Q are kept as whole lists, and CLK and ALOAD as their first net. Only the two
// polarities are read as parameters.
SimCell build_aldff(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    const uint64_t clk_polarity = required_parameter(parameters, "CLK_POLARITY");
    const uint64_t aload_polarity = required_parameter(parameters, "ALOAD_POLARITY");
    const NetId clk = first_net(required_pin(connections, "CLK"));
    const NetId aload = first_net(required_pin(connections, "ALOAD"));
    const auto& ad = required_pin(connections, "AD");
    const auto& d = required_pin(connections, "D");
    const auto& q = required_pin(connections, "Q");
    SimCell cell;
    cell.tag = CellTag::WordAldff;
    cell.flags = static_cast<uint8_t>(flag_if(clk_polarity, cell_flag::kClkPolarity) |
                                      flag_if(aload_polarity, cell_flag::kAloadPolarity));
    store_list(cell, slot::kAldffAd, arena, ad);
    store_list(cell, slot::kAldffD, arena, d);
    store_list(cell, slot::kAldffQ, arena, q);
    cell.pins[slot::kAldffClk] = arena.pin(clk);
    cell.pins[slot::kAldffAload] = arena.pin(aload);
    return cell;
}

// S keeps only its first net, so the select is one bit. A, B and Y are stored as separate lists
// and may differ in length.
SimCell build_mux(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    const NetId s = first_net(required_pin(connections, "S"));
    const auto& a = required_pin(connections, "A");
    const auto& b = required_pin(connections, "B");
    const auto& y = required_pin(connections, "Y");
    SimCell cell;
    cell.tag = CellTag::WordMux;
    store_list(cell, slot::kMuxA, arena, a);
    store_list(cell, slot::kMuxB, arena, b);
    store_list(cell, slot::kMuxY, arena, y);
    cell.pins[slot::kMuxS] = arena.pin(s);
    return cell;
}

// Here S is a whole list whose value picks which |Y|-bit slice of A is copied to Y (see
// eval_WordBmux).
SimCell build_bmux(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    const auto& s = required_pin(connections, "S");
    const auto& a = required_pin(connections, "A");
    const auto& y = required_pin(connections, "Y");
    SimCell cell;
    cell.tag = CellTag::WordBmux;
    store_list(cell, slot::kBmuxS, arena, s);
    store_list(cell, slot::kBmuxA, arena, a);
    store_list(cell, slot::kBmuxY, arena, y);
    return cell;
}

// S is a list with one bit per |Y|-bit slice of B; A is the value used when no select bit is set
// (see eval_WordPmux).
SimCell build_pmux(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    const auto& s = required_pin(connections, "S");
    const auto& a = required_pin(connections, "A");
    const auto& b = required_pin(connections, "B");
    const auto& y = required_pin(connections, "Y");
    SimCell cell;
    cell.tag = CellTag::WordPmux;
    store_list(cell, slot::kPmuxS, arena, s);
    store_list(cell, slot::kPmuxA, arena, a);
    store_list(cell, slot::kPmuxB, arena, b);
    store_list(cell, slot::kPmuxY, arena, y);
    return cell;
}

namespace {

// Only A_SIGNED is read; it decides whether A is extended by its top bit or by zeros when Y is
// wider.
SimCell build_unary(CellTag tag, const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    const uint64_t a_signed = required_parameter(parameters, "A_SIGNED");
    const auto& a = required_pin(connections, "A");
    const auto& y = required_pin(connections, "Y");
    SimCell cell;
    cell.tag = tag;
    cell.flags = flag_if(a_signed, cell_flag::kSigned);
    store_list(cell, slot::kUnaryA, arena, a);
    store_list(cell, slot::kUnaryY, arena, y);
    return cell;
}

}  // namespace

SimCell build_not(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    return build_unary(CellTag::WordNot, connections, parameters, arena);
}

SimCell build_pos(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    return build_unary(CellTag::WordPos, connections, parameters, arena);
}

namespace {

// Reads a selector list: its value when below 2^64, and whether a bit from 64 up is set.
struct Selector {
    uint64_t low = 0;   // bits 0 to 63
    bool huge = false;  // some bit at position 64 or more is 1
};

// Every net of the list is read, including those past bit 63, so the checked view range-tests all
// of them. For example, s[0] = 1, s[1] = 0, s[2] = 1 gives low 5 and huge false.
template <class Nets>
Selector read_selector(Nets& nets, NetList s) {
    Selector v;
    for (size_t i = 0; i < s.size(); ++i) {
        const Bit b = nets.get(s[i]);
        if (i < 64) {
            v.low |= static_cast<uint64_t>(b) << i;
        } else {
            v.huge |= b != 0;
        }
    }
    return v;
}

// Writes data[start + k] to y[k] for every k below |y| whose source bit exists; nets of y past
// the data are left unwritten. Every net of data is range-tested first on the checked view.
template <class Nets>
void write_slice(Nets& nets, NetList data, unsigned __int128 start, NetList y) {
    // This probe comes before the early return, so a start past the end still has the data
    // range-tested.
    probe(nets, data, 0);
    if (start >= data.size()) return;
    // start is below data.size() at this point, so it fits in size_t.
    const auto offset = static_cast<size_t>(start);
    sampled_copy(nets, data.subspan(offset), y);
}

// y[i] := A[i] (inverted for $not) for every bit of y; A extended to |y| first.
template <bool Invert, class Nets>
void eval_pos_not(const SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kUnaryA);
    const NetList y = list.list(cell, slot::kUnaryY);
    const bool sign = is_signed(cell);
    // In the word path read_word extends A to 64 bits, and ~v also inverts the extension bits. For
    // example, with a 2-bit zero-extended A = 01 and a 4-bit Y, v is 0001 and $not writes 1110.
    if (y.size() <= 64) {
        const uint64_t v = read_word(nets, a, sign);
        write_word(nets, y, Invert ? ~v : v, 0);
        return;
    }
    wide::LimbBuffer v(wide::limbs_for(y.size()));
    read_limbs(nets, a, v.span(), sign);
    if (Invert) {
        for (wide::Limb& limb : v.span()) limb = ~limb;
    }
    write_limbs(nets, y, v.span(), 0);
}

inline bool last_clk(const SimCell& cell) { return (cell.state & cell_state::kLastClk) != 0; }
inline bool last_aux(const SimCell& cell) { return (cell.state & cell_state::kLastAux) != 0; }
// These helpers read single bits of state and flags; state holds only what next_state last stored.
inline bool has_flag(const SimCell& cell, uint8_t flag) { return (cell.flags & flag) != 0; }

// The state after an evaluation: the clock and the asynchronous input as just read.
inline uint8_t next_state(Bit clk, Bit aux) {
    // This replaces the whole state byte, so no other state bit survives an evaluation of a word
    // flip-flop.
    return static_cast<uint8_t>((clk ? cell_state::kLastClk : 0) | (aux ? cell_state::kLastAux : 0));
}

}  // namespace
}  // namespace word

using namespace word;

template <class Nets>
void eval_WordMux(SimCell& cell, const CellList& list, Nets& nets) {
    const Bit s = nets.get(cell.pins[slot::kMuxS]);
    // Any nonzero S selects B; S = 0 selects A.
    copy_pairwise(nets, list.list(cell, s ? slot::kMuxB : slot::kMuxA), list.list(cell, slot::kMuxY));
}

template <class Nets>
void eval_WordBmux(SimCell& cell, const CellList& list, Nets& nets) {
    const NetList a = list.list(cell, slot::kBmuxA);
    const NetList y = list.list(cell, slot::kBmuxY);
    const Selector s = read_selector(nets, list.list(cell, slot::kBmuxS));
    if (s.huge) {
        // The slice starts beyond 2^64 bits: no data bit exists for it.
        probe(nets, a, 0);
        return;
    }
    // The start is computed in 128 bits so the product cannot wrap. For example, s.low = 2^64 − 1
    // with an 8-bit Y still gives the exact start, which then lies past any data list and writes
    // nothing.
    write_slice(nets, a, static_cast<unsigned __int128>(s.low) * y.size(), y);
}

template <class Nets>
void eval_WordPmux(SimCell& cell, const CellList& list, Nets& nets) {
    const NetList s = list.list(cell, slot::kPmuxS);
    const NetList y = list.list(cell, slot::kPmuxY);
    // The highest set select bit wins.
    size_t highest = 0;
    bool any = false;
    // Both branches find the same highest set bit. The checked view scans upward and keeps the
    // last hit, so every select net is read; the unchecked view scans downward and stops at the
    // first hit. For example, S = 0, 1, 1 gives highest 2, and Y takes B starting at bit 2·|Y|.
    if constexpr (kChecked<Nets>) {
        // Every select net is read, in order, for its range test.
        for (size_t i = 0; i < s.size(); ++i) {
            if (nets.get(s[i])) {
                highest = i;
                any = true;
            }
        }
    } else {
        for (size_t i = s.size(); i-- > 0;) {
            if (nets.get(s[i])) {
                highest = i;
                any = true;
                break;
            }
        }
    }
    // With no select bit set, Y takes A from its bit 0.
    if (!any) {
        const NetList a = list.list(cell, slot::kPmuxA);
        write_slice(nets, a, 0, y);
        return;
    }
    write_slice(nets, list.list(cell, slot::kPmuxB), static_cast<unsigned __int128>(highest) * y.size(), y);
}

template <class Nets>
void eval_WordPos(SimCell& cell, const CellList& list, Nets& nets) {
    eval_pos_not<false>(cell, list, nets);
}

template <class Nets>
void eval_WordNot(SimCell& cell, const CellList& list, Nets& nets) {
    eval_pos_not<true>(cell, list, nets);
}

template <class Nets>
void eval_WordDff(SimCell& cell, const CellList& list, Nets& nets) {
    const Bit polarity = has_flag(cell, cell_flag::kClkPolarity) ? 1 : 0;
    const Bit c = nets.get(cell.pins[slot::kDffClk]);
    // An edge means the clock stands at its polarity now and stood elsewhere at the previous
    // evaluation, since state holds the raw clock last read. With polarity 0, c must be 0 and
    // last_clk set.
    if (c == polarity && last_clk(cell) != (polarity != 0)) {
        sampled_copy(nets, list.list(cell, slot::kDffD), list.list(cell, slot::kDffQ));
    }
    // $dff has no asynchronous input, so the aux bit is always stored as 0.
    cell.state = next_state(c, 0);
}

template <class Nets>
void eval_WordAdffe(SimCell& cell, const CellList& list, Nets& nets) {
    const Bit clk_polarity = has_flag(cell, cell_flag::kClkPolarity) ? 1 : 0;
    const Bit arst_polarity = has_flag(cell, cell_flag::kArstPolarity) ? 1 : 0;
    const Bit en_polarity = has_flag(cell, cell_flag::kEnPolarity) ? 1 : 0;
    // Every control net is read (and range-tested) before anything is written; nothing writes
    // between these reads and the uses of their values.
    const Bit c = nets.get(cell.pins[slot::kAdffeClk]);
    const Bit r = nets.get(cell.pins[slot::kAdffeArst]);
    const Bit e = nets.get(cell.pins[slot::kAdffeEn]);
    const bool clock_edge = c == clk_polarity && last_clk(cell) != (clk_polarity != 0);
    const NetList q = list.list(cell, slot::kAdffeQ);
    // An active reset takes priority over both clock and enable. While it is held, Q is rewritten
    // only on a clock edge or at the first evaluation that sees r reach its active level.
    if (r == arst_polarity) {
        const bool reset_edge = last_aux(cell) != (arst_polarity != 0);
        if (clock_edge || reset_edge) {
            const std::span<const Bit> value = list.bit_list(cell, slot::kAdffeArstValue);
            // Only min(|pattern|, |Q|) bits are loaded; for example, WIDTH 4 with an 8-bit Q
            // writes q[0] to q[3] and leaves the rest unchanged.
            const size_t n = value.size() < q.size() ? value.size() : q.size();
            for (size_t i = 0; i < n; ++i) nets.set(q[i], value[i]);
        }
    } else if (clock_edge && e == en_polarity) {
        sampled_copy(nets, list.list(cell, slot::kAdffeD), q);
    }
    // The raw clock and reset are stored so the next evaluation can detect both kinds of edge.
    cell.state = next_state(c, r);
}

template <class Nets>
void eval_WordAldff(SimCell& cell, const CellList& list, Nets& nets) {
    const Bit clk_polarity = has_flag(cell, cell_flag::kClkPolarity) ? 1 : 0;
    const Bit aload_polarity = has_flag(cell, cell_flag::kAloadPolarity) ? 1 : 0;
    const Bit c = nets.get(cell.pins[slot::kAldffClk]);
    const Bit l = nets.get(cell.pins[slot::kAldffAload]);
    const bool clock_edge = c == clk_polarity && last_clk(cell) != (clk_polarity != 0);
    const NetList q = list.list(cell, slot::kAldffQ);
    // An active ALOAD takes priority over the clock. Q takes AD on a clock edge or at the first
    // evaluation that sees ALOAD become active; otherwise a clock edge copies D.
    if (l == aload_polarity) {
        const bool load_edge = last_aux(cell) != (aload_polarity != 0);
        if (clock_edge || load_edge) sampled_copy(nets, list.list(cell, slot::kAldffAd), q);
    } else if (clock_edge) {
        sampled_copy(nets, list.list(cell, slot::kAldffD), q);
    }
    cell.state = next_state(c, l);
}

KESTRIN_INSTANTIATE_WORD_EVAL(WordMux)
KESTRIN_INSTANTIATE_WORD_EVAL(WordBmux)
KESTRIN_INSTANTIATE_WORD_EVAL(WordPmux)
KESTRIN_INSTANTIATE_WORD_EVAL(WordPos)
KESTRIN_INSTANTIATE_WORD_EVAL(WordNot)
KESTRIN_INSTANTIATE_WORD_EVAL(WordDff)
KESTRIN_INSTANTIATE_WORD_EVAL(WordAdffe)
KESTRIN_INSTANTIATE_WORD_EVAL(WordAldff)

}  // namespace kestrin
