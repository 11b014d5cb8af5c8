// Hierarchical names: the one rule that builds them, their text form, order and hashing.
#include "netlist/ordered_map.h"
#include "netlist_wrapper/netlist_wrapper.h"
#include "unicode/unicode.h"

namespace kestrin {

namespace {

constexpr std::string_view kFlattenPrefix = "$flatten\\";

uint64_t seed() {
    static const uint64_t s = hash_seed();
    return s;
}

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xBF58476D1CE4E5B9ull;
}

// Parts are hashed one by one and the count goes in first, so [a, b] and [ab] hash apart.
uint64_t hash_path(const ScopePath& path) {
    uint64_t h = mix(seed(), path.size());
    for (const std::string& part : path) h = mix(h, hash_text(part, seed()));
    return h;
}

}  // namespace

bool HierName::operator<(const HierName& other) const {
    // std::string compares as unsigned bytes, and vector comparison puts a proper prefix first.
    if (scope != other.scope) return scope < other.scope;
    return name < other.name;
}

size_t ScopePathHash::operator()(const ScopePath& path) const noexcept {
    return static_cast<size_t>(hash_path(path));
}

size_t HierNameHash::operator()(const HierName& name) const noexcept {
    return static_cast<size_t>(mix(hash_path(name.scope), hash_text(name.name, seed())));
}

HierName make_hier_name(const std::vector<std::string_view>& scope, std::string_view name) {
    HierName result;
    result.name = strip_whitespace(name);
    if (scope.empty()) return result;

    result.scope.reserve(scope.size());
    size_t prefix_size = 0;
    for (std::string_view part : scope) {
        result.scope.push_back(strip_whitespace(part));
        prefix_size += result.scope.back().size() + 1;
    }

    // Both removals act once, at the very start of the leaf: "$flatten\" first, then the scope
    // prefix built from the white-space-free parts.
    std::string_view leaf = result.name;
    if (leaf.starts_with(kFlattenPrefix)) leaf.remove_prefix(kFlattenPrefix.size());
    if (leaf.size() >= prefix_size) {
        bool matches = true;
        size_t at = 0;
        for (const std::string& part : result.scope) {
            if (leaf.compare(at, part.size(), part) != 0 || leaf[at + part.size()] != '.') {
                matches = false;
                break;
            }
            at += part.size() + 1;
        }
        if (matches) leaf.remove_prefix(prefix_size);
    }
    result.name.erase(0, result.name.size() - leaf.size());
    return result;
}

std::string join_scope(const ScopePath& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i != 0) out.push_back('.');
        out += path[i];
    }
    return out;
}

std::string format_hier_name(const HierName& name) {
    if (name.scope.empty()) return name.name;
    size_t size = name.name.size();
    for (const std::string& part : name.scope) size += part.size() + 1;
    std::string out;
    out.reserve(size);
    for (const std::string& part : name.scope) {
        out += part;
        out.push_back('.');
    }
    out += name.name;
    return out;
}

}  // namespace kestrin
