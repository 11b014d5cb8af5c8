// The signal store: per net its value, forced flag and rising and falling counts, plus one
// flag raised by every write that changes a value.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "bit/bit.h"
#include "error/error.h"

namespace kestrin {

using NetId = uint64_t;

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
    void set_bit(NetId id, Bit bit) {
        check(id);
        set_unchecked(id, bit);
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

    // Back to the state just after creation, with nets 0 and 1 forced to 0 and 1 again.
    void clear_signals();

    // The unchecked operations of the evaluation pass, for ids known to be below size().
    Bit get_unchecked(NetId id) const noexcept { return state_[id] & kValue; }
    void set_unchecked(NetId id, Bit bit) noexcept {
        uint8_t s = state_[id];
        // A forced net keeps its value; an equal value is no change.
        if ((s & kStuck) || (s & kValue) == bit) return;
        if (bit) {
            ++rising_[id];
        } else {
            ++falling_[id];
        }
        changed = true;
        state_[id] = bit;
    }

private:
    static constexpr uint8_t kValue = 1;  // bit 0: the net's value
    static constexpr uint8_t kStuck = 2;  // bit 1: set while the net is forced

    void check(NetId id) const {
        if (id >= size_) fail_index(size_, id);
    }

    struct Free {
        void operator()(void* p) const noexcept { std::free(p); }
    };
    // Zeroed arrays from calloc, so that the pages of a large store are only touched when used.
    template <class T>
    using Array = std::unique_ptr<T[], Free>;
    template <class T>
    static Array<T> zeroed(uint64_t size);

    uint64_t size_ = 0;
    Array<uint8_t> state_;     // value and forced flag, one byte per net
    Array<uint64_t> rising_;   // changes to 1 made by set_bit
    Array<uint64_t> falling_;  // changes to 0 made by set_bit
};

// The evaluation pass's view of the store. The unchecked view serves cells whose net ids were
// all found below the store's size when the design was built; the checked view serves the
// others and fails exactly where the checked store operations fail.
template <bool Checked>
struct NetAccess {
    SignalStore& store;

    Bit get(NetId id) const {
        if constexpr (Checked) {
            return store.get_bit(id);
        } else {
            return store.get_unchecked(id);
        }
    }
    void set(NetId id, Bit bit) {
        if constexpr (Checked) {
            store.set_bit(id, bit);
        } else {
            store.set_unchecked(id, bit);
        }
    }
};

}  // namespace kestrin
