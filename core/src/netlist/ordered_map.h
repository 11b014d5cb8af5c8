// An insertion-ordered map from text keys to values, for the netlist's large maps (modules,
// ports, cells, memories, netnames); the keys are Texts in the netlist's arena.
//
// Entries live in one vector in the order in which their keys were first inserted; once the
// map holds more than a few entries, an open-addressing table of entry indices, keyed by a
// per-process random hash seed, gives constant-time lookup. Inserting under a present key replaces the value in place: the entry
// keeps its position and its first key.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netlist/compact.h"

namespace kestrin {

// The per-process random key of every text hash (drawn once from the OS).
uint64_t hash_seed();
uint64_t hash_text(std::string_view text, uint64_t seed);

template <class V>
class OrderedMap {
public:
    struct Entry {
        Text key;
        V value;
    };

    OrderedMap() = default;

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    const Entry& at_index(size_t i) const { return entries_[i]; }
    void reserve(size_t n) { entries_.reserve(n); }

    // Inserts or replaces; returns the entry's index.
    size_t insert(Text key, V value) {
        if (slots_.empty()) {
            // Small maps (most pin and attribute maps) have no table: a linear scan is faster
            // than hashing and saves an allocation per map.
            for (size_t e = 0; e < entries_.size(); ++e) {
                if (entries_[e].key == key) {
                    entries_[e].value = std::move(value);
                    return e;
                }
            }
            entries_.push_back(Entry{std::move(key), std::move(value)});
            if (entries_.size() > kLinearLimit) grow();
            return entries_.size() - 1;
        }
        if (slots_.size() < (entries_.size() + 1) * 2) grow();
        uint64_t h = hash_text(key.view(), seed());
        const uint32_t tag = tag_of(h);
        const uint32_t index_mask = this->index_mask();
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            uint32_t s = slots_[i];
            if (s == kEmpty) {
                slots_[i] = static_cast<uint32_t>(entries_.size()) | tag;
                entries_.push_back(Entry{std::move(key), std::move(value)});
                return entries_.size() - 1;
            }
            if ((s & ~index_mask) == tag && entries_[s & index_mask].key == key) {
                entries_[s & index_mask].value = std::move(value);
                return s & index_mask;
            }
        }
    }

    const V* find(std::string_view key) const {
        long i = index_of(key);
        return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
    }
    V* find(std::string_view key) {
        long i = index_of(key);
        return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
    }

    // Takes `entries`, which hold every entry of this map once under its own key, in a new
    // order: `position[i]` is the new position of the entry at position i. The keys being the
    // same, the lookup table only has its entry indices renumbered.
    void reorder(std::vector<Entry>&& entries, const std::vector<uint32_t>& position) {
        const uint32_t index_mask = this->index_mask();
        for (uint32_t& s : slots_)
            if (s != kEmpty) s = (s & ~index_mask) | position[s & index_mask];
        entries_ = std::move(entries);
    }

    long index_of(std::string_view key) const {
        if (slots_.empty()) {
            for (size_t e = 0; e < entries_.size(); ++e)
                if (entries_[e].key == key) return static_cast<long>(e);
            return -1;
        }
        uint64_t h = hash_text(key, seed());
        const uint32_t tag = tag_of(h);
        const uint32_t index_mask = this->index_mask();
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            uint32_t s = slots_[i];
            if (s == kEmpty) return -1;
            if ((s & ~index_mask) == tag && entries_[s & index_mask].key == key) return static_cast<long>(s & index_mask);
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    // Up to this many entries the map has no hash table (`slots_` stays empty).
    static constexpr size_t kLinearLimit = 8;
    static uint64_t seed() {
        static const uint64_t s = hash_seed();
        return s;
    }

    void grow() {
        size_t n = slots_.empty() ? 8 : slots_.size() * 2;
        while (n < (entries_.size() + 1) * 2) n *= 2;
        slots_.assign(n, kEmpty);
        index_bits_ = static_cast<unsigned>(std::countr_zero(n));
        size_t mask = n - 1;
        for (size_t e = 0; e < entries_.size(); ++e) {
            const uint64_t h = hash_text(entries_[e].key.view(), seed());
            size_t i = h & mask;
            while (slots_[i] != kEmpty) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(e) | tag_of(h);
        }
    }

    // A slot holds an entry index in its low index_bits_ bits and, above them, the same bits of
    // the high half of its key's hash, so that most probes tell other keys apart without reading
    // their entries. An index is below half the table's size, so no slot is kEmpty.
    uint32_t index_mask() const { return index_bits_ >= 32 ? UINT32_MAX : (uint32_t{1} << index_bits_) - 1; }
    uint32_t tag_of(uint64_t h) const { return static_cast<uint32_t>(h >> 32) & ~index_mask(); }

    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;
    unsigned index_bits_ = 0;  // log2 of the table's size
};

}  // namespace kestrin
