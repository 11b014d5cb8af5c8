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

SignalStore::ClearedArrays SignalStore::arrays_for_clear() const {
    if (size_ < kFreshArraysFrom) return {};
    return {ZeroedArray<uint8_t>(size_), ZeroedArray<uint64_t>(size_), ZeroedArray<uint64_t>(size_)};
}

void SignalStore::clear_signals(ClearedArrays cleared) noexcept {
    if (size_ >= kFreshArraysFrom) {
        state_ = std::move(cleared.state);
        rising_ = std::move(cleared.rising);
        falling_ = std::move(cleared.falling);
    } else {
        std::fill_n(state_.get(), size_, uint8_t{0});
        std::fill_n(rising_.get(), size_, uint64_t{0});
        std::fill_n(falling_.get(), size_, uint64_t{0});
    }
    changed = false;
    // A store too small to hold the constant nets is never built into a design.
    if (size_ > 0) state_[0] = kStuck;
    if (size_ > 1) state_[1] = kStuck | 1;
}

}  // namespace kestrin
