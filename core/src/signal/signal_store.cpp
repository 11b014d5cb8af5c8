#include <algorithm>
#include <new>

#include "signal/signal.h"

namespace kestrin {

template <class T>
SignalStore::Array<T> SignalStore::zeroed(uint64_t size) {
    if (size > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = std::calloc(size == 0 ? 1 : static_cast<size_t>(size), sizeof(T));
    if (!p) throw std::bad_alloc();
    return Array<T>(static_cast<T*>(p));
}

SignalStore::SignalStore(uint64_t size)
    : size_(size), state_(zeroed<uint8_t>(size)), rising_(zeroed<uint64_t>(size)), falling_(zeroed<uint64_t>(size)) {}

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
    changed = false;
    std::fill_n(state_.get(), size_, uint8_t{0});
    std::fill_n(rising_.get(), size_, uint64_t{0});
    std::fill_n(falling_.get(), size_, uint64_t{0});
    stick(0, 0);
    stick(1, 1);
}

}  // namespace kestrin
