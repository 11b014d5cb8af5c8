#include "unicode/unicode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kestrin {

namespace {

// An inclusive range of code points.
struct CodeRange {
    char32_t lo;  // first code point of the range
    char32_t hi;  // last code point of the range, >= lo
};

#include "unicode/unicode_tables.inc"

// Sorted, disjoint ranges for binary search; ranges never touch, so one lookup decides.
template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) {
    // The first range whose last code point is >= c is the only one that can hold c.
    const CodeRange* it = std::lower_bound(std::begin(table), std::end(table), c,
                                           [](const CodeRange& r, char32_t v) { return r.hi < v; });
    return it != std::end(table) && it->lo <= c;
}

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The byte length of the well-formed UTF-8 sequence starting at `i`, or 0 when the bytes there
// are not one (overlong forms, surrogates, values above U+10FFFF and cut-off sequences included).
size_t sequence_length(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    const size_t left = s.size() - i;
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && is_continuation(at(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char b1 = at(1);
        // E0 needs A0..BF (no overlongs), ED needs 80..9F (no surrogates).
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        return b1 >= lo && b1 <= hi && is_continuation(at(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char b1 = at(1);
        // F0 needs 90..BF (no overlongs), F4 needs 80..8F (nothing above U+10FFFF).
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return b1 >= lo && b1 <= hi && is_continuation(at(2)) && is_continuation(at(3)) ? 4 : 0;
    }
    return 0;
}

void append_hex(std::string& out, uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0) out.push_back(buf[--n]);
}

// The start of the last character of a non-empty text.
size_t last_char_start(std::string_view s) {
    size_t i = s.size() - 1;
    // A character is at most 4 bytes: step back over at most 3 continuation bytes.
    for (int k = 0; k < 3 && i > 0 && is_continuation(static_cast<unsigned char>(s[i])); ++k) --i;
    if (sequence_length(s, i) != s.size() - i) return s.size() - 1;  // not well formed: one byte
    return i;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    switch (c) {
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool needs_debug_escape(char32_t c) {
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    if (c > 0x10FFFF) return true;
    return in_ranges(kDebugEscapeRanges, c);
}

char32_t decode_utf8(std::string_view text, size_t& i) {
    if (i >= text.size()) return kReplacement;
    const size_t n = sequence_length(text, i);
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t c;
    switch (n) {
        case 1: c = b(0); break;
        case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        case 4: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
        default:
            // Not well formed: one byte becomes U+FFFD, so a walk always advances.
            ++i;
            return kReplacement;
    }
    i += n;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;  // surrogates have no UTF-8 form
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        append_utf8(out, kReplacement);
    }
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are the common case: skip them eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        const size_t n = sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string strip_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (!is_white_space(b)) out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const size_t start = i;
        const char32_t c = decode_utf8(text, i);
        // The original bytes are kept, so a text that is not well formed passes unchanged.
        if (!is_white_space(c)) out.append(text.substr(start, i - start));
    }
    return out;
}

std::string_view trim_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_white_space(decode_utf8(text, next))) break;
        begin = next;
    }
    text.remove_prefix(begin);
    while (!text.empty()) {
        size_t start = last_char_start(text);
        size_t i = start;
        if (!is_white_space(decode_utf8(text, i))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string debug_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const char32_t c = decode_utf8(text, i);
        switch (c) {
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (needs_debug_escape(c)) {
            out += "\\u{";
            append_hex(out, static_cast<uint32_t>(c));
            out.push_back('}');
        } else if (i - start == sequence_length(text, start)) {
            out.append(text.substr(start, i - start));
        } else {
            append_utf8(out, c);  // a byte that is not well formed shows as U+FFFD
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace kestrin
