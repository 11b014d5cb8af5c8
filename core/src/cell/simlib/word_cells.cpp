// The word-level cell types: the operator constructors generated from one template, the
// registrations of all 31 type names and the pin layout of every word-level record.
#include <iterator>

#include "cell/simlib/simlib.h"
#include "cell/simlib/word_access.h"
#include "cell/simlib/word_constructors.h"

namespace kestrin {
namespace {

using word::store_list;

// Which signedness parameters an operator kind reads.
enum class Signedness : uint8_t {
    // Reads neither A_SIGNED nor B_SIGNED, so a cell of such a kind never gets the signed flag.
    None,   // logic and reduction kinds
    AOrB,   // two-operand arithmetic, comparison and bitwise kinds: is_signed
    // Reads A_SIGNED only, so a B_SIGNED of 1 on such a cell is ignored and leaves the flag clear.
    AOnly,  // $neg, $shl, $shr: a_signed
};

// The operator constructors: the connection trace first (also for a cell that then fails), then
// the optional parameters (absent counts as 0), then the required pins "A", ["B"], "Y", each
// copied whole. Width parameters are ignored; evaluation uses the lists' lengths.
template <CellTag Tag, Signedness Sign, bool HasB>
SimCell build_operator(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena) {
    trace_connections(connections);
    bool is_signed = false;
    if constexpr (Sign != Signedness::None) {
        const uint64_t a_signed = optional_parameter(parameters, "A_SIGNED");
        uint64_t b_signed = 0;
        if constexpr (Sign == Signedness::AOrB) b_signed = optional_parameter(parameters, "B_SIGNED");
        // Any nonzero value counts. For example, A_SIGNED 0 and B_SIGNED 2 give a signed cell, and
        // only both absent or both 0 give an unsigned one.
        is_signed = a_signed != 0 || b_signed != 0;
    }
    const auto& a = required_pin(connections, "A");
    // Stays null for a unary kind and is dereferenced only in the HasB branch below.
    const std::vector<NetId>* b = nullptr;
    if constexpr (HasB) b = &required_pin(connections, "B");
    const auto& y = required_pin(connections, "Y");

    SimCell cell;
    cell.tag = Tag;
    cell.flags = is_signed ? cell_flag::kSigned : 0;
    // Each store_list fills two slots, offset then length, which is why the list masks below mark
    // every second slot bit.
    if constexpr (HasB) {
        store_list(cell, word::slot::kA, arena, a);
        store_list(cell, word::slot::kB, arena, *b);
        store_list(cell, word::slot::kY, arena, y);
    } else {
        // Unary kinds keep their two lists in their own slots, matching the kListsAY layout that
        // word_pin_layout returns for them.
        store_list(cell, word::slot::kUnaryA, arena, a);
        store_list(cell, word::slot::kUnaryY, arena, y);
    }
    return cell;
}

// Names for the HasB argument, so each registration reads as binary or unary.
constexpr bool kBinary = true;
constexpr bool kUnary = false;

// Each array lists the type names served by one constructor, and kReduceOr below gives two names
// to a single entry.
constexpr const char* const kAdd[] = {"$add"};
constexpr const char* const kDiv[] = {"$div"};
constexpr const char* const kEq[] = {"$eq"};
constexpr const char* const kGe[] = {"$ge"};
constexpr const char* const kGt[] = {"$gt"};
constexpr const char* const kLe[] = {"$le"};
constexpr const char* const kLt[] = {"$lt"};
constexpr const char* const kMod[] = {"$mod"};
constexpr const char* const kMul[] = {"$mul"};
constexpr const char* const kNeg[] = {"$neg"};
constexpr const char* const kNe[] = {"$ne"};
constexpr const char* const kSub[] = {"$sub"};
constexpr const char* const kLogicAnd[] = {"$logic_and"};
constexpr const char* const kLogicNot[] = {"$logic_not"};
constexpr const char* const kLogicOr[] = {"$logic_or"};
constexpr const char* const kAnd[] = {"$and"};
constexpr const char* const kOr[] = {"$or"};
constexpr const char* const kXor[] = {"$xor"};
constexpr const char* const kReduceAnd[] = {"$reduce_and"};
// Both names build the same WordReduceOr cell, so they evaluate alike.
constexpr const char* const kReduceOr[] = {"$reduce_or", "$reduce_bool"};
constexpr const char* const kShl[] = {"$shl"};
constexpr const char* const kShr[] = {"$shr"};
constexpr const char* const kDff[] = {"$dff"};
constexpr const char* const kAdffe[] = {"$adffe"};
constexpr const char* const kAldff[] = {"$aldff"};
constexpr const char* const kMux[] = {"$mux"};
constexpr const char* const kBmux[] = {"$bmux"};
constexpr const char* const kPmux[] = {"$pmux"};
constexpr const char* const kNot[] = {"$not"};
constexpr const char* const kPos[] = {"$pos"};

using S = Signedness;
using T = CellTag;

// The first 22 entries instantiate build_operator with a tag, the signedness parameters it reads
// and its arity, and the last eight use the hand-written word constructors.
const CellRegistration kWordRegistrations[] = {
    {kAdd, &build_operator<T::WordAdd, S::AOrB, kBinary>},
    {kDiv, &build_operator<T::WordDiv, S::AOrB, kBinary>},
    {kEq, &build_operator<T::WordEq, S::AOrB, kBinary>},
    {kGe, &build_operator<T::WordGe, S::AOrB, kBinary>},
    {kGt, &build_operator<T::WordGt, S::AOrB, kBinary>},
    {kLe, &build_operator<T::WordLe, S::AOrB, kBinary>},
    {kLt, &build_operator<T::WordLt, S::AOrB, kBinary>},
    {kMod, &build_operator<T::WordMod, S::AOrB, kBinary>},
    {kMul, &build_operator<T::WordMul, S::AOrB, kBinary>},
    {kNeg, &build_operator<T::WordNeg, S::AOnly, kUnary>},
    {kNe, &build_operator<T::WordNe, S::AOrB, kBinary>},
    {kSub, &build_operator<T::WordSub, S::AOrB, kBinary>},
    {kLogicAnd, &build_operator<T::WordLogicAnd, S::None, kBinary>},
    {kLogicNot, &build_operator<T::WordLogicNot, S::None, kUnary>},
    {kLogicOr, &build_operator<T::WordLogicOr, S::None, kBinary>},
    {kAnd, &build_operator<T::WordAnd, S::AOrB, kBinary>},
    {kOr, &build_operator<T::WordOr, S::AOrB, kBinary>},
    {kXor, &build_operator<T::WordXor, S::AOrB, kBinary>},
    {kReduceAnd, &build_operator<T::WordReduceAnd, S::None, kUnary>},
    {kReduceOr, &build_operator<T::WordReduceOr, S::None, kUnary>},
    {kShl, &build_operator<T::WordShl, S::AOnly, kBinary>},
    {kShr, &build_operator<T::WordShr, S::AOnly, kBinary>},
    {kDff, &word::build_dff},
    {kAdffe, &word::build_adffe},
    {kAldff, &word::build_aldff},
    {kMux, &word::build_mux},
    {kBmux, &word::build_bmux},
    {kPmux, &word::build_pmux},
    {kNot, &word::build_not},
    {kPos, &word::build_pos},
};
// The 30 entries register 31 names, since kReduceOr's two names share one entry, so adding or
// removing an entry means changing this count too.
static_assert(std::size(kWordRegistrations) == 30);

// Slot masks: bit k of a list mask marks slots k, k + 1 as a list in CellList::nets.
constexpr uint16_t kListsAY = (1 << 0) | (1 << 2);              // a, y
constexpr uint16_t kListsABY = (1 << 0) | (1 << 2) | (1 << 4);  // a, b, y (and s, a, y)

}  // namespace

// The span refers to the static table, so it stays valid for the whole run.
std::span<const CellRegistration> word_registrations() { return kWordRegistrations; }

// Each result pairs a mask of slots that hold one net with a mask of list starts, and these must
// match where the kind's constructor stores its pins.
PinLayout word_pin_layout(CellTag tag) {
    using namespace word::slot;
    switch (tag) {
        case CellTag::WordAdd:
        case CellTag::WordDiv:
        case CellTag::WordEq:
        case CellTag::WordGe:
        case CellTag::WordGt:
        case CellTag::WordLe:
        case CellTag::WordLt:
        case CellTag::WordMod:
        case CellTag::WordMul:
        case CellTag::WordNe:
        case CellTag::WordSub:
        case CellTag::WordLogicAnd:
        case CellTag::WordLogicOr:
        case CellTag::WordAnd:
        case CellTag::WordOr:
        case CellTag::WordXor:
        case CellTag::WordShl:
        case CellTag::WordShr:
        case CellTag::WordBmux:
            // Every two-operand operator and $bmux keep three lists, a, b and y, across slots 0 to
            // 5.
            return {0, kListsABY};
        case CellTag::WordNeg:
        case CellTag::WordLogicNot:
        case CellTag::WordNot:
        case CellTag::WordPos:
        case CellTag::WordReduceAnd:
        case CellTag::WordReduceOr:
            // Single-operand kinds have only an a list and a y list.
            return {0, kListsAY};
        case CellTag::WordMux:
            // $mux's select is one net in its own slot, alongside three lists.
            return {1 << kMuxS, kListsABY};
        case CellTag::WordPmux:
            // $pmux keeps its select as a list as well, which gives four lists.
            return {0, (1 << kPmuxS) | (1 << kPmuxA) | (1 << kPmuxB) | (1 << kPmuxY)};
        case CellTag::WordDff:
            // The clock is a single net, and d and q are lists.
            return {1 << kDffClk, (1 << kDffD) | (1 << kDffQ)};
        case CellTag::WordAdffe:
            // arst_value's slots index CellList::bits, not nets.
            return {(1 << kAdffeClk) | (1 << kAdffeArst) | (1 << kAdffeEn), (1 << kAdffeD) | (1 << kAdffeQ)};
        case CellTag::WordAldff:
            // Clock and load are single nets, and ad, d and q are lists.
            return {(1 << kAldffClk) | (1 << kAldffAload), (1 << kAldffAd) | (1 << kAldffD) | (1 << kAldffQ)};
        default:
            // Any other tag gets no slots, so this layout reads no pins of such a cell.
            return {};
    }
}

}  // namespace kestrin
