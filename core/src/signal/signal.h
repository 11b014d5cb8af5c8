// The signal store: per net its value, forced flag and rising and falling counts, plus one
// flag raised by every write that changes a value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "bit/bit.h"
#include "error/error.h"

namespace kestrin {

using NetId = uint64_t;

// The first pin slot of a cell record that stands for a net id kept beside the records (see
// SimCell); every smaller slot value is its net id.
inline constexpr uint32_t kWidePinBase = 0xF0000000;

// A zero-filled array from calloc, so that the pages of a large array are touched only when
// used: a store sized by one large net id costs memory only for the nets that are written.
template <class T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    // Throws std::bad_alloc when the array cannot be allocated.
    explicit ZeroedArray(uint64_t size) {
        if (size > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = std::calloc(size == 0 ? 1 : static_cast<size_t>(size), sizeof(T));
        if (!p) throw std::bad_alloc();
        data_.reset(static_cast<T*>(p));
    }
    T& operator[](uint64_t i) noexcept { return data_[i]; }
    const T& operator[](uint64_t i) const noexcept { return data_[i]; }
    T* get() const noexcept { return data_.get(); }

private:
    struct Free {
        void operator()(void* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
};

class SignalStore {
public:
    // A store of `size` nets: every value 0, nothing forced, every count 0, `changed` false.
    // Throws std::bad_alloc when the arrays cannot be allocated.
    explicit SignalStore(uint64_t size);
    SignalStore(SignalStore&&) noexcept = default;
    SignalStore& operator=(SignalStore&&) noexcept = default;

    uint64_t size() const noexcept { return size_; }

    // Raised by every set_bit that changes a value; lowered by the settle loop before each pass
    // and by clear_signals.
    bool changed = false;

    // The checked operations: an id of size() or more ends the call with the index failure.
    Bit get_bit(NetId id) const {
        check(id);
        return get_unchecked(id);
    }
    // Returns true when the value changed.
    bool set_bit(NetId id, Bit bit) {
        check(id);
        return set_unchecked(id, bit);
    }
    void stick(NetId id, Bit bit) {
        check(id);
        state_[id] = static_cast<uint8_t>(kStuck | (bit & 1));
    }
    void unstick(NetId id) {
        check(id);
        state_[id] &= static_cast<uint8_t>(~kStuck);
    }
    bool is_stuck(NetId id) const {
        check(id);
        return (state_[id] & kStuck) != 0;
    }
    uint64_t rising_toggles(NetId id) const {
        check(id);
        return rising_[id];
    }
    uint64_t falling_toggles(NetId id) const {
        check(id);
        return falling_[id];
    }
    uint64_t total_toggles(NetId id) const {
        check(id);
        return falling_[id] + rising_[id];
    }

    // Reads the ids in order into a new vector; entries before a failing id are read.
    BitVector get_bits(std::span<const NetId> ids) const;
    // For each pair up to the shorter length, in order: set_bit(destination[i], get_bit(source[i])).
    void copy_bits(std::span<const NetId> source, std::span<const NetId> destination);

    // The arrays that clear_signals gives a store of kFreshArraysFrom nets or more (fresh zeroed
    // arrays: untouched pages, however many nets the store spans); empty for a smaller store,
    // which is zeroed in place. Allocating them first lets a reset fail before it changes
    // anything. Throws std::bad_alloc.
    struct ClearedArrays {
        ZeroedArray<uint8_t> state;
        ZeroedArray<uint64_t> rising;
        ZeroedArray<uint64_t> falling;
    };
    static constexpr uint64_t kFreshArraysFrom = uint64_t{1} << 16;
    ClearedArrays arrays_for_clear() const;
    // Back to the state just after creation, with nets 0 and 1 forced to 0 and 1 again, from the
    // arrays that arrays_for_clear gave.
    void clear_signals(ClearedArrays cleared) noexcept;

    // The unchecked operations of the evaluation pass, for ids known to be below size().
    Bit get_unchecked(NetId id) const noexcept { return state_[id] & kValue; }
    // set_unchecked's change, for a write that unchanged_by found to change the net.
    void apply_change(NetId id, Bit bit) noexcept {
        if (bit) {
            ++rising_[id];
        } else {
            ++falling_[id];
        }
        changed = true;
        state_[id] = bit;
    }

    // One byte per net; bit 0 is its value (for the change tracker's guards).
    const uint8_t* value_bytes() const noexcept { return state_.get(); }

    // True when set_unchecked would change nothing: the net is forced or holds the bit.
    bool unchanged_by(NetId id, Bit bit) const noexcept {
        const uint8_t s = state_[id];
        return (s & kStuck) || (s & kValue) == bit;
    }
    bool set_unchecked(NetId id, Bit bit) noexcept {
        // A forced net keeps its value; an equal value is no change.
        if (unchanged_by(id, bit)) return false;
        apply_change(id, bit);
        return true;
    }

private:
    static constexpr uint8_t kValue = 1;  // bit 0: the net's value
    static constexpr uint8_t kStuck = 2;  // bit 1: set while the net is forced

    void check(NetId id) const {
        if (id >= size_) fail_index(size_, id);
    }

    uint64_t size_ = 0;
    ZeroedArray<uint8_t> state_;     // value and forced flag, one byte per net
    ZeroedArray<uint64_t> rising_;   // changes to 1 made by set_bit
    ZeroedArray<uint64_t> falling_;  // changes to 0 made by set_bit
};

// Which cells an evaluation pass visits.
//
// A pass over every cell does, for most cells, nothing: a combinational cell whose input and
// output nets have not changed value or forced flag since its last evaluation computes what its
// outputs already hold, and a flip-flop whose edge inputs (clock, asynchronous reset or load)
// have not changed sees no edge and keeps its state. So the pass visits, in list order, only the
// cells marked since their last evaluation; skipping the others changes no net value, count,
// state or failure (and visiting more cells than needed is always safe: a pass over every cell
// is the case where all are marked):
// - when a net changes while cell i is evaluated, the cells sensitive to it (its readers; its
//   other drivers, whose next write would differ) with an index above i are marked for this
//   pass and those at or below i for the next one: exactly what full passes would see, since a
//   later cell of the same pass reads the new value and an earlier one only in the next pass.
//   A cell that changes its own output is not marked by it unless it also reads that net (a
//   cell that drives one net from two output bits counts as reading it).
// - a change made outside a pass (a port write, the clock and reset drive, forcing and
//   releasing, where the forced flag alone changing is enough) marks every reader and driver
//   for the next pass; reset() and a new design mark every cell.
// - a change of an input whose guard holds (another input that then decides the output alone:
//   an and gate's other input at 0, a multiplexer's select on the other side) marks nothing
//   during a pass: the cell's output already is what it would compute, and a later change of
//   the guarding input marks the cell through that input's own entry.
// - a cell that can fail (a net id outside the store, or a logic or reduction cell with an
//   empty Y, which fails at every evaluation) is evaluated in every pass, so that it fails
//   where full passes fail.
// The settle loop keeps its rule (repeat while a pass changed a net): a pass that changes
// nothing marks nothing, so the pass counts and every effect match full passes.
//
// Edge clocks. A single-bit flip-flop that samples on the rising edge of a clock net that no
// cell drives (a port, driven between passes only) needs no visit on the falling edge, nor on a
// rising edge where sampling would write what q already holds. Such a clock net is constant
// during a pass, so full passes make its flip-flops sample in exactly the passes where the net
// stands at 1 and stood at something else in the pass before (or no pass has run since reset):
// the tracker keeps the net's value at the last two passes and finds those passes itself. Its
// flip-flops (flagged cell_flag::kEdgePassesOnly, so that every visit samples) are sensitive to
// d, r and to q changed by others or forced and released, and such a change makes them
// `dirty` rather than marking them: sampling a clean flip-flop would write the value q holds
// (its last sample wrote it and nothing it depends on changed since; while q is forced,
// sampling writes nothing, and releasing q makes the flip-flop dirty). A rising
// pass visits the clock's dirty flip-flops; a change during that pass marks a flip-flop after
// the cursor for this pass, as for any reader, and makes one at or before it dirty.
//
// A pass that fails half-way (a cell's evaluation threw) leaves the marks as they stand: the
// cells after the failing one that were marked for this pass stay marked, the marks made for the
// next pass stay, and the failing cell is marked again (end_failed_pass), so that the
// next pass visits what a pass over every cell would change. It also leaves the flip-flops of the
// edge clocks after the failing cell one pass behind those before it: the design then gives its
// edge clocks up (give_up_edge_clocks, which never fails). When no tracker without them can be
// allocated, the tracker is `stale`: its entries lack those flip-flops' clock nets, so every pass
// evaluates every cell until a rebuild succeeds.
class ChangeTracker {
public:
    // Sensitivity: for net n, the cells `readers` (a cell is marked by every change) and
    // `drivers` (marked by changes that another cell or an outside write makes). Built once.
    static constexpr NetId kNoGuard = UINT64_MAX;
    struct Sensitivity {
        NetId net;
        uint32_t cell;
        bool driver_only;
        bool edge_sampled;  // the cell is a flip-flop of an edge clock: a change makes it dirty
        // A change made during a pass marks the cell only while net `guard` holds `guard_value`
        // (kNoGuard: always). Set where the cell's other input then decides its output alone
        // (an and gate's other input at 0, a multiplexer selecting the other side): the cell
        // computes what its output holds whatever this net does, so it needs no visit.
        NetId guard = kNoGuard;
        Bit guard_value = 0;
    };
    // An edge clock: its net (below the store's size) and its flip-flops, in ascending order.
    struct EdgeClock {
        NetId net;
        std::vector<uint32_t> cells;
    };
    void build(uint64_t net_count, uint64_t cell_count, std::vector<Sensitivity> entries,
               std::vector<uint32_t> always, std::vector<EdgeClock> clocks);

    // Cell evaluations run so far (for the benchmarks).
    uint64_t visits = 0;

    // Marks every cell for the next pass (the flip-flops of edge clocks: dirty).
    void mark_all() noexcept;
    // After reset(): no pass has seen any clock, so a clock at 1 rises at the next pass.
    void forget_clocks() noexcept;
    bool has_edge_clocks() const noexcept { return !clocks_.empty(); }
    // Calls `each(cells, before, at)` for every edge clock: its flip-flops and the clock's value
    // at the pass before the last one and at the last one (kNoValue: none since reset), from
    // which the clock state that full passes would have left in each flip-flop follows
    // (give_up_edge_clocks, cell_states). Allocates nothing.
    template <class Each>
    void for_each_edge_clock(Each&& each) const {
        for (const ClockState& clock : clocks_) {
            each(std::span(clock_cells_).subspan(clock.cells_first, clock.cells_end - clock.cells_first),
                 clock.before, clock.at);
        }
    }
    // The cell being evaluated, or the one whose evaluation threw until end_failed_pass; past
    // every cell between passes.
    uint64_t cursor() const noexcept { return cursor_; }
    static constexpr uint8_t kNoValue = 2;

    // Ends a pass whose visit threw: the failing cell is marked again, so that the next pass
    // evaluates it as a pass over every cell would; the other marks stay as the pass left them.
    void end_failed_pass() noexcept {
        if (cursor_ < cells_) this_pass_[cursor_ >> 6] |= uint64_t{1} << (cursor_ & 63);
        cursor_ = kNoCell;
    }
    // Forgets the edge clocks, whose flip-flops' entries lack their clock nets: from here on the
    // tracker is stale and the design evaluates every cell in every pass until it is rebuilt.
    void drop_edge_clocks() noexcept {
        clocks_.clear();
        stale_ = true;
    }
    bool stale() const noexcept { return stale_; }

    // A change made outside a pass (guards are not consulted: marking more is always safe).
    void mark_net(NetId id) noexcept {
        if (id >= nets_) return;
        const uint64_t* group = &groups_[head_[id]];
        for (uint64_t k = 1, e = group[0]; k <= e; ++k) {
            const uint32_t entry = static_cast<uint32_t>(group[k]);
            if (entry & kEdgeSampled) {
                set_dirty(entry >> 2);
            } else {
                mark_next(entry >> 2);
            }
        }
    }
    // A change made by the cell being evaluated; `values` are the store's value bytes (bit 0).
    void on_change(NetId id, const uint8_t* values) noexcept {
        if (id >= nets_) return;
        const uint64_t* group = &groups_[head_[id]];
        // A local: the marks below store into bitsets of the same type as the member.
        const uint64_t cursor = cursor_;
        for (uint64_t k = 1, e = group[0]; k <= e; ++k) {
            const uint64_t slot = group[k];
            if (const uint32_t guard = static_cast<uint32_t>(slot >> 32)) {
                // guard - 1 is the guard net << 1 | the value that lets the change through.
                if ((values[(guard - 1) >> 1] & 1) != ((guard - 1) & 1)) continue;
            }
            const uint32_t entry = static_cast<uint32_t>(slot);
            const uint64_t cell = entry >> 2;
            if (entry & kEdgeSampled) [[unlikely]] {
                if (cell > cursor && test(rising_cells_, cell)) {
                    mark_ahead(cell);
                } else if (cell != cursor || !(entry & kDriverOnly)) {
                    set_dirty(cell);
                }
            } else if (cell > cursor) {
                mark_ahead(cell);
            } else if (cell != cursor || !(entry & kDriverOnly)) {
                mark_next(cell);
            }
        }
    }

    // Runs one pass: `visit(cell index)` for every marked cell in ascending order, marks made
    // during the pass included; `read(net)` gives an edge clock's value. Marks left by a pass
    // that ended early stay for the next pass.
    template <class Read, class Prefetch, class Visit>
    void run_pass(Read&& read, Prefetch&& prefetch, Visit&& visit) {
        begin_pass();
        for (ClockState& clock : clocks_) {
            clock.before = clock.at;
            clock.at = read(clock.net);
            if (clock.at == 1 && clock.before != 1) start_rising(clock);
        }
        for (size_t w = this_lo_; w < this_hi_; ++w) {
            while (uint64_t word = this_pass_[w]) {
                const uint64_t cell = w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
                const uint64_t rest = word & (word - 1);
                this_pass_[w] = rest;
                // The next marked cell of the word is most likely the next visit: its record
                // loads while this one is evaluated.
                if (rest) prefetch(w * 64 + static_cast<uint64_t>(__builtin_ctzll(rest)));
                cursor_ = cell;
                ++visits;
                visit(cell);
            }
        }
        this_lo_ = this_hi_ = 0;
        cursor_ = kNoCell;
    }

private:
    static constexpr uint64_t kNoCell = UINT64_MAX;
    static constexpr uint32_t kDriverOnly = 1;   // entry bit: the cell only drives the net
    static constexpr uint32_t kEdgeSampled = 2;  // entry bit: a flip-flop of an edge clock

    struct ClockState {
        NetId net;
        uint8_t before = kNoValue;  // the net's value at the pass before the last one
        uint8_t at = kNoValue;      // its value at the last pass
        uint32_t first = 0, end = 0;  // its flip-flops' words in clock_words_
        uint32_t cells_first = 0, cells_end = 0;  // its flip-flops in clock_cells_
    };
    struct Word {
        uint32_t index;
        uint64_t mask;
    };

    static bool test(const std::vector<uint64_t>& bits, uint64_t cell) noexcept {
        return (bits[cell >> 6] >> (cell & 63)) & 1;
    }
    // A mark during the pass, for a cell after the cursor: its word is at or after the word
    // being scanned, so only the upper end of the range can grow.
    void mark_ahead(uint64_t cell) noexcept {
        this_pass_[cell >> 6] |= uint64_t{1} << (cell & 63);
        this_hi_ = std::max(this_hi_, static_cast<size_t>(cell >> 6) + 1);
    }
    void mark_next(uint64_t cell) noexcept {
        next_pass_[cell >> 6] |= uint64_t{1} << (cell & 63);
        next_words_[cell >> 12] |= uint64_t{1} << ((cell >> 6) & 63);
    }
    void set_dirty(uint64_t cell) noexcept { dirty_[cell >> 6] |= uint64_t{1} << (cell & 63); }
    void begin_pass() noexcept;
    // The clock rises in this pass: its dirty flip-flops are visited, and a change during the
    // pass marks the ones after the cursor.
    void start_rising(const ClockState& clock) noexcept;

    // Per net, the index in groups_ of its group: the number of entries, then the entries (the
    // low half: cell index << 2, kDriverOnly, kEdgeSampled; the high half: 0, or 1 + (guard net
    // << 1 | guard value)). groups_[0] is the empty group of every net that no cell is
    // sensitive to, so head_ is touched only for the nets of some cell.
    ZeroedArray<uint32_t> head_;
    std::vector<uint64_t> groups_;
    uint64_t nets_ = 0;                // the length of head_
    std::vector<uint32_t> always_;     // cells evaluated in every pass
    std::vector<uint64_t> this_pass_;  // bitset of the cells still to visit in the running pass
    std::vector<uint64_t> next_pass_;  // bitset of the cells marked for the next pass
    size_t this_lo_ = 0, this_hi_ = 0;  // word range of this_pass_ that may hold marks
    // Bit w of next_words_: word w of next_pass_ may hold marks. The next pass takes the marked
    // words only, not a range that spans the design.
    std::vector<uint64_t> next_words_;
    uint64_t cursor_ = kNoCell;  // the cell being evaluated (after a failed pass: the failing one)
    uint64_t cells_ = 0;         // number of cells
    bool stale_ = false;         // the marks do not cover every cell: passes must visit them all

    std::vector<ClockState> clocks_;        // the edge clocks
    std::vector<Word> clock_words_;         // their flip-flops, as bitset words
    std::vector<uint32_t> clock_cells_;     // their flip-flops, as cell indices
    std::vector<uint64_t> edge_sampled_;    // bitset of every edge clock's flip-flops
    std::vector<uint64_t> dirty_;           // bitset: flip-flops whose sampling may change q
    std::vector<uint64_t> rising_cells_;    // bitset: flip-flops whose clock rises in this pass
    // The words of rising_cells_ that may be set; its capacity, reserved when built, holds every
    // clock word, so that a pass never allocates.
    std::vector<uint32_t> rising_words_;
};

// The evaluation pass's view of the store. The unchecked view serves cells whose net ids were
// all found below the store's size when the design was built; the checked view serves the
// others and fails exactly where the checked store operations fail. Every change is reported to
// the tracker (unless the design is built for full passes).
//
// The arms pass a record's pin slots (32 bits) and the entries of its net lists (net ids) alike;
// the checked view turns a wide pin slot into its net id first.
template <bool Checked>
struct NetAccess {
    SignalStore& store;
    ChangeTracker* tracker = nullptr;
    const NetId* wide_nets = nullptr;  // CellList::wide_nets, for the checked view

    [[gnu::always_inline]] Bit get(uint32_t pin) const { return get(net_of(pin)); }
    [[gnu::always_inline]] void set(uint32_t pin, Bit bit) { set(net_of(pin), bit); }

    [[gnu::always_inline]] Bit get(NetId id) const {
        if constexpr (Checked) {
            return store.get_bit(id);
        } else {
            return store.get_unchecked(id);
        }
    }
    // Inlined into every arm: the common write, one that changes nothing, costs a load and a
    // compare; a change leaves the arm.
    [[gnu::always_inline]] void set(NetId id, Bit bit) {
        if constexpr (Checked) {
            if (store.set_bit(id, bit) && tracker) tracker->on_change(id, store.value_bytes());
        } else {
            if (store.unchanged_by(id, bit)) return;
            change(id, bit);
        }
    }

private:
    NetId net_of(uint32_t pin) const {
        if constexpr (Checked) {
            if (pin >= kWidePinBase) return wide_nets[pin - kWidePinBase];
        }
        return pin;
    }
    [[gnu::noinline]] void change(NetId id, Bit bit) {
        store.apply_change(id, bit);
        if (tracker) tracker->on_change(id, store.value_bytes());
    }
};

}  // namespace kestrin
