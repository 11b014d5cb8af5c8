/*
 * Keeps the tables that decide which cells a pass visits: per-net groups of packed sensitivity
 * entries, one bitset for the running pass and one for the next, and the word masks of each edge
 * clock's flip-flops. build must run before any pass, and it ends by marking every cell. mark_all
 * and forget_clocks return the tracker to that starting state. begin_pass moves the next-pass
 * marks and the always cells into this_pass_. start_rising adds a rising clock's dirty flip-flops
 * to it.
 */
#include <new>

#include "signal/signal.h"

namespace kestrin {

void ChangeTracker::build(uint64_t net_count, uint64_t cell_count, std::vector<Sensitivity> entries,
                          std::vector<uint32_t> always, std::vector<EdgeClock> clocks) {
    // A cell index is shifted left by 2 into a 32-bit entry, so it must stay below 2^30. groups_
    // grows to at most 1 + 2 * entries slots, so group indices stay below the kPlaced bit.
    if (entries.size() >= (uint64_t{1} << 30) || cell_count >= (uint64_t{1} << 30)) throw std::bad_alloc();
    // Grouping by net without a pass over every net id: head_ first counts each net's entries,
    // then, marked by kPlaced, holds the index of its group while the entries are filed, in
    // their order; a last pass over the entries drops the marks.
    constexpr uint32_t kPlaced = uint32_t{1} << 31;
    head_ = ZeroedArray<uint32_t>(net_count);
    nets_ = net_count;
    for (const Sensitivity& s : entries) ++head_[s.net];
    groups_.assign(1, 0);
    groups_.reserve(1 + 2 * entries.size());
    for (const Sensitivity& s : entries) {
        uint32_t& head = head_[s.net];
        if (!(head & kPlaced)) {
            const uint32_t count = head;
            head = kPlaced | static_cast<uint32_t>(groups_.size());
            // For example, with groups_ of size 1, a net with 3 entries gets head = kPlaced | 1
            // and groups_ grows to 5 slots. Slot 1 then counts the entries as they are filed into
            // slots 2 to 4.
            groups_.resize(groups_.size() + 1 + count, 0);
        }
        // The reserve above covers every header and entry, so this pointer is not invalidated by a
        // later resize.
        uint64_t* group = &groups_[head & ~kPlaced];
        const uint32_t entry = s.cell << 2 | (s.driver_only ? kDriverOnly : 0u) | (s.edge_sampled ? kEdgeSampled : 0u);
        // Guards on nets that do not fit the high half are dropped: the entry then always marks.
        const uint64_t guard = s.guard < (uint64_t{1} << 31) - 1 ? 1 + (s.guard << 1 | s.guard_value) : 0;
        group[1 + group[0]++] = guard << 32 | entry;
    }
    // Nets with no entries keep 0, which points at the empty group groups_[0].
    for (const Sensitivity& s : entries) head_[s.net] &= ~kPlaced;
    always_ = std::move(always);
    // For example, 65 cells need 2 words.
    const size_t words = static_cast<size_t>((cell_count + 63) / 64);
    this_pass_.assign(words, 0);
    next_pass_.assign(words, 0);
    this_lo_ = this_hi_ = 0;
    next_words_.assign((words + 63) / 64, 0);
    cursor_ = kNoCell;
    cells_ = cell_count;

    clocks_.clear();
    clock_words_.clear();
    clock_cells_.clear();
    edge_sampled_.assign(words, 0);
    dirty_.assign(words, 0);
    rising_cells_.assign(words, 0);
    rising_words_.clear();
    for (const EdgeClock& clock : clocks) {
        ClockState state{clock.net};
        state.first = static_cast<uint32_t>(clock_words_.size());
        state.cells_first = static_cast<uint32_t>(clock_cells_.size());
        for (uint32_t cell : clock.cells) {
            const uint32_t w = cell >> 6;
            // clock.cells is ascending, so cells that fall in one word share one Word. Each clock
            // starts its own run of words.
            if (clock_words_.size() == state.first || clock_words_.back().index != w) clock_words_.push_back({w, 0});
            clock_words_.back().mask |= uint64_t{1} << (cell & 63);
            edge_sampled_[w] |= uint64_t{1} << (cell & 63);
            clock_cells_.push_back(cell);
        }
        state.end = static_cast<uint32_t>(clock_words_.size());
        state.cells_end = static_cast<uint32_t>(clock_cells_.size());
        clocks_.push_back(state);
    }
    rising_words_.reserve(clock_words_.size());
    stale_ = false;
    mark_all();
}

void ChangeTracker::forget_clocks() noexcept {
    for (ClockState& clock : clocks_) clock.before = clock.at = kNoValue;
}

void ChangeTracker::start_rising(const ClockState& clock) noexcept {
    for (uint32_t k = clock.first; k < clock.end; ++k) {
        const Word& word = clock_words_[k];
        // Clean flip-flops are skipped: sampling them would write the q they already hold.
        const uint64_t due = dirty_[word.index] & word.mask;
        if (due) {
            this_pass_[word.index] |= due;
            dirty_[word.index] &= ~due;
            this_lo_ = std::min(this_lo_, static_cast<size_t>(word.index));
            this_hi_ = std::max(this_hi_, static_cast<size_t>(word.index) + 1);
        }
        // on_change reads these bits, so a change during this pass marks the clock's later
        // flip-flops for this pass instead of making them dirty.
        rising_cells_[word.index] |= word.mask;
        rising_words_.push_back(word.index);
    }
}

void ChangeTracker::mark_all() noexcept {
    if (cells_ == 0) return;
    for (size_t w = 0; w < next_pass_.size(); ++w) {
        // Edge-clock flip-flops are made dirty, not marked.
        next_pass_[w] = ~edge_sampled_[w];
        dirty_[w] = edge_sampled_[w];
    }
    // Bits past the last cell are cleared. For example, 70 cells leave 6 bits set in the second
    // word.
    if (cells_ % 64) next_pass_.back() &= (uint64_t{1} << (cells_ % 64)) - 1;
    for (uint64_t& bits : next_words_) bits = ~uint64_t{0};
    // next_words_ keeps one bit per word of next_pass_, trimmed in the same way.
    if (next_pass_.size() % 64) next_words_.back() = (uint64_t{1} << (next_pass_.size() % 64)) - 1;
}

void ChangeTracker::begin_pass() noexcept {
    // Only the recorded words are cleared, so the cost follows the number of rising clocks, not
    // the number of cells.
    for (uint32_t w : rising_words_) rising_cells_[w] = 0;
    rising_words_.clear();
    // Marks that an interrupted pass left in this_pass_ stay; the next pass's marks join them.
    if (this_hi_ == 0) this_lo_ = SIZE_MAX;
    for (size_t s = 0; s < next_words_.size(); ++s) {
        for (uint64_t bits = next_words_[s]; bits; bits &= bits - 1) {
            const size_t w = s * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            this_pass_[w] |= next_pass_[w];
            next_pass_[w] = 0;
            this_lo_ = std::min(this_lo_, w);
            this_hi_ = std::max(this_hi_, w + 1);
        }
        next_words_[s] = 0;
    }
    // Cells that can fail are marked in every pass, so they fail where full passes fail.
    for (uint32_t cell : always_) {
        this_pass_[cell >> 6] |= uint64_t{1} << (cell & 63);
        this_lo_ = std::min(this_lo_, static_cast<size_t>(cell >> 6));
        this_hi_ = std::max(this_hi_, static_cast<size_t>(cell >> 6) + 1);
    }
}

}  // namespace kestrin
