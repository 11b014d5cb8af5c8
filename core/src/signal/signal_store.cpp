#include <algorithm>
#include <new>

#include "signal/signal.h"

namespace kestrin {

SignalStore::SignalStore(uint64_t size) : size_(size), state_(size), rising_(size), falling_(size) {}

BitVector SignalStore::get_bits(std::span<const NetId> ids) const {
    BitVector bits;
    bits.reserve(ids.size());
    for (NetId id : ids) bits.push_back(get_bit(id));
    return bits;
}

void SignalStore::copy_bits(std::span<const NetId> source, std::span<const NetId> destination) {
    size_t n = std::min(source.size(), destination.size());
    // Pair by pair: a destination that is also a later source passes on its new value.
    for (size_t i = 0; i < n; ++i) set_bit(destination[i], get_bit(source[i]));
}

void SignalStore::clear_signals() {
    // A large store gets fresh zeroed arrays (untouched pages, however many nets the store
    // spans), a small one is zeroed in place. The new arrays exist before the old ones go, so a
    // failed allocation leaves the store as it was.
    constexpr uint64_t kFreshArraysFrom = uint64_t{1} << 16;
    if (size_ >= kFreshArraysFrom) {
        ZeroedArray<uint8_t> state(size_);
        ZeroedArray<uint64_t> rising(size_);
        ZeroedArray<uint64_t> falling(size_);
        state_ = std::move(state);
        rising_ = std::move(rising);
        falling_ = std::move(falling);
    } else {
        std::fill_n(state_.get(), size_, uint8_t{0});
        std::fill_n(rising_.get(), size_, uint64_t{0});
        std::fill_n(falling_.get(), size_, uint64_t{0});
    }
    changed = false;
    stick(0, 0);
    stick(1, 1);
}

}  // namespace kestrin
