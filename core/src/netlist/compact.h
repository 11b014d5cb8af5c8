// The compact storage of the netlist records: texts, bit lists and small maps live in one
// arena per netlist, and the records hold single pointers into it.
//
// A netlist of a million cells holds millions of pin names, bit lists and small maps; kept as
// std::string, std::vector and hash maps each, they cost several times the file's size. Here a
// text is a pointer to its length and bytes, a bit list a pointer to its count and values, and
// a small map a pointer to its count and entries, all written once, while the file is read, and
// never changed afterwards. The arena hands out memory in large blocks that it never moves, so
// the pointers stay valid when the netlist that owns the arena is moved.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Memory for the records of one netlist, released all at once with the arena.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `bytes` bytes aligned to 8, never moved or released before the arena.
    void* allocate(size_t bytes) {
        bytes = (bytes + 7) & ~size_t{7};
        // A large request gets a block of its own, so that the current block stays in use.
        if (bytes > kBlock / 4) return new_block(bytes);
        if (bytes > left_) {
            next_ = static_cast<char*>(new_block(kBlock));
            left_ = kBlock;
        }
        void* p = next_;
        next_ += bytes;
        left_ -= bytes;
        return p;
    }

    // A copy of `text` as a Text (below).
    const char* store_text(std::string_view text) {
        auto* p = static_cast<char*>(allocate(sizeof(uint64_t) + text.size()));
        const uint64_t length = text.size();
        std::memcpy(p, &length, sizeof length);
        if (!text.empty()) std::memcpy(p + sizeof length, text.data(), text.size());
        return p;
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;

    void* new_block(size_t bytes) {
        blocks_.push_back(std::unique_ptr<uint64_t[]>(new uint64_t[bytes / 8]));
        return blocks_.back().get();
    }

    std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    char* next_ = nullptr;  // the first free byte of the current block
    size_t left_ = 0;       // free bytes from next_ to the end of the current block
};

// A text in an arena: a pointer to its 8-byte length followed by its bytes. The default Text is
// the empty text.
class Text {
public:
    Text() = default;
    explicit Text(const char* stored) : p_(stored) {}

    std::string_view view() const {
        if (!p_) return {};
        uint64_t length;
        std::memcpy(&length, p_, sizeof length);
        return {p_ + sizeof length, static_cast<size_t>(length)};
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }
    size_t size() const { return view().size(); }
    // The identity of the stored text: equal pointers mean equal texts.
    const char* stored() const { return p_; }

    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const Text& b) { return a.p_ == b.p_ || a.view() == b.view(); }

private:
    const char* p_ = nullptr;
};

inline std::string operator+(const std::string& a, const Text& b) {
    std::string s = a;
    s.append(b.view());
    return s;
}
inline std::string operator+(std::string&& a, const Text& b) {
    a.append(b.view());
    return std::move(a);
}
inline std::string operator+(const char* a, const Text& b) {
    std::string s = a;
    s.append(b.view());
    return s;
}

// An immutable ordered map from texts to values in an arena: its entries in insertion order,
// and for more than kIndexed entries a sorted index for lookups by name. Built by
// `freeze_map`; the default map is empty.
template <class V>
class FrozenMap {
public:
    struct Entry {
        Text key;
        V value;
    };

    FrozenMap() = default;

    size_t size() const { return block_ ? block_->count : 0; }
    bool empty() const { return size() == 0; }
    const Entry* begin() const { return block_ ? block_->entries : nullptr; }
    const Entry* end() const { return block_ ? block_->entries + block_->count : nullptr; }
    const Entry& at_index(size_t i) const { return block_->entries[i]; }

    long index_of(std::string_view key) const {
        const size_t n = size();
        if (n <= kIndexed) {
            for (size_t e = 0; e < n; ++e)
                if (block_->entries[e].key.view() == key) return static_cast<long>(e);
            return -1;
        }
        // Entry indices sorted by key: a binary search.
        const uint32_t* index = sorted_index();
        size_t low = 0, high = n;
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            const std::string_view at = block_->entries[index[mid]].key.view();
            if (at < key) {
                low = mid + 1;
            } else if (key < at) {
                high = mid;
            } else {
                return static_cast<long>(index[mid]);
            }
        }
        return -1;
    }
    const V* find(std::string_view key) const {
        const long i = index_of(key);
        return i < 0 ? nullptr : &block_->entries[i].value;
    }

    // Copies `entries` (distinct keys) into `arena`.
    static FrozenMap freeze(Arena& arena, const std::vector<Entry>& entries);

private:
    static constexpr size_t kIndexed = 16;

    struct Block {
        uint64_t count;
        Entry entries[1];  // `count` of them, then the sorted index when count > kIndexed
    };

    static size_t entries_bytes(size_t n) { return offsetof(Block, entries) + n * sizeof(Entry); }
    const uint32_t* sorted_index() const {
        return reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(block_) + entries_bytes(block_->count));
    }

    const Block* block_ = nullptr;
};

template <class V>
FrozenMap<V> FrozenMap<V>::freeze(Arena& arena, const std::vector<Entry>& entries) {
    FrozenMap map;
    const size_t n = entries.size();
    if (n == 0) return map;
    if (n > UINT32_MAX) throw std::bad_alloc();  // the sorted index holds 32-bit positions
    const size_t index_bytes = n > kIndexed ? n * sizeof(uint32_t) : 0;
    auto* block = static_cast<Block*>(arena.allocate(entries_bytes(n) + index_bytes));
    block->count = n;
    for (size_t e = 0; e < n; ++e) new (&block->entries[e]) Entry(entries[e]);
    map.block_ = block;
    if (index_bytes) {
        auto* index = const_cast<uint32_t*>(map.sorted_index());
        for (size_t e = 0; e < n; ++e) index[e] = static_cast<uint32_t>(e);
        std::sort(index, index + n, [&](uint32_t a, uint32_t b) {
            return block->entries[a].key.view() < block->entries[b].key.view();
        });
    }
    return map;
}

}  // namespace kestrin
