// The strict JSON scanner: white space, literals, numbers, strings, skipped values, the
// structural checks between members, and every message text of the reader.
#include "netlist/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "error/error.h"
#include "unicode/unicode.h"

namespace kestrin::json {

namespace {

// The syntax messages, indexed by `Syntax`.
constexpr std::array<std::string_view, 20> kSyntaxText = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};
// Error texts are looked up by the enumerator's numeric value, so this assert only catches a count
// mismatch; the table's order must still follow `Syntax` by hand.
static_assert(kSyntaxText.size() == static_cast<size_t>(Syntax::RecursionLimitExceeded) + 1);

// Bytes that end the plain run of a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> kStringStop = [] {
    // Built at compile time: bytes 0x00-0x1F, the quote and the backslash stop the fast run, while
    // bytes 0x80 and up pass through and are checked as UTF-8 once the string closes.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Returns -1 for any non-hex byte; decode_hex_escape turns that into an invalid escape.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes an int so it can test peek_or_null's result directly; the 0 it returns at the end of the
// buffer is not a digit, so digit loops stop there.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// a * 10 + b would exceed c.
template <class T>
bool overflows(T a, T b, T c) {
    // With c = UINT64_MAX, c / 10 is 1844674407370955161 and c % 10 is 5: a = 1844674407370955161
    // overflows with b = 6 but not with b = 5, and any larger a overflows whatever b is.
    return a >= c / 10 && (a > c / 10 || b > c % 10);
}

}  // namespace

// --- messages -------------------------------------------------------------------------------

Found Found::of_number(const Number& n) {
    // Copies only the field that matches the number's kind; the other Found fields keep their zero
    // defaults.
    Found f;
    switch (n.kind) {
        case Number::Kind::U64:
            f.kind = Kind::Unsigned;
            f.u = n.u;
            break;
        case Number::Kind::I64:
            f.kind = Kind::Signed;
            f.i = n.i;
            break;
        case Number::Kind::F64:
            f.kind = Kind::Float;
            f.f = n.f;
            break;
    }
    return f;
}

// NaN and infinities cannot come from JSON text, but they are handled before the digit extraction,
// which expects a finite value.
std::string format_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The sign comes from signbit, so -0.0 gives "-0.0" and the magnitude is formatted on its own.
    std::string out = std::signbit(v) ? "-" : "";
    if (v == 0) return out + "0.0";
    // Shortest round-trip digits and the decimal exponent of the first digit.
    char buf[64];
    // Scientific format with no precision yields the shortest digits that read back exactly, such
    // as "1.5e+00" for 1.5 or "1e+20" for 1e20.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    // The digits before 'e' lose their point, and trailing zeros are trimmed down to at least one
    // digit.
    size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp10 = 0;
    // from_chars rejects a leading '+' but accepts '-', so only the plus sign is skipped.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exp10);

    // The value is 0.digits * 10^kk, i.e. digits * 10^k.
    const long length = static_cast<long>(digits.size());
    // Example: 1.5 gives digits "15" and exp10 0, so kk = 1 and k = -1, which selects the split
    // form "1" "." "5".
    const long kk = exp10 + 1;
    const long k = kk - length;
    // Integers of at most 16 digits are written in full with ".0"; for 100, digits "1", kk 3, k 2
    // gives "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        // kk - 1 is the decimal exponent of the first digit, the same value as exp10.
        out += std::to_string(kk - 1);
    }
    return out;
}

// Produces the "{found}" part of the invalid type and invalid value messages; floats use
// format_float, so 1e20 shows as "floating point `1e20`".
std::string describe(const Found& found) {
    switch (found.kind) {
        case Found::Kind::Null: return "null";
        case Found::Kind::Bool: return found.b ? "boolean `true`" : "boolean `false`";
        case Found::Kind::Unsigned: return "integer `" + std::to_string(found.u) + "`";
        case Found::Kind::Signed: return "integer `" + std::to_string(found.i) + "`";
        case Found::Kind::Float: return "floating point `" + format_float(found.f) + "`";
        case Found::Kind::Str: return "string " + debug_text(found.text);
        case Found::Kind::Seq: return "sequence";
        case Found::Kind::Map: return "map";
    }
    // Reached only by a kind value outside the enumerators.
    return {};
}

// These builders return bare message text; the line and column are appended when fail_custom
// throws it.
std::string msg_invalid_type(const Found& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string msg_invalid_value(const Found& found, std::string_view expected) {
    return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string msg_invalid_length(size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string msg_missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string msg_duplicate_field(std::string_view field) {
    return "duplicate field `" + std::string(field) + "`";
}

std::string msg_unknown_variant(std::string_view variant, std::string_view expected) {
    return "unknown variant `" + std::string(variant) + "`, expected " + std::string(expected);
}

std::string msg_untagged(std::string_view enum_name) {
    return "data did not match any variant of untagged enum " + std::string(enum_name);
}

// --- errors ---------------------------------------------------------------------------------

void Reader::fail_at(size_t at, std::string_view message) const {
    // Line: 1 + line feeds before `at`; column: bytes between the last of them and `at`.
    size_t line = 1, line_start = 0;
    // Each memchr finds the next line feed before `at`; the loop ends when none is left, so
    // line_start is the byte just after the last one.
    while (line_start < at) {
        const void* nl = std::memchr(data_ + line_start, '\n', at - line_start);
        if (nl == nullptr) break;
        ++line;
        line_start = static_cast<size_t>(static_cast<const unsigned char*>(nl) - data_) + 1;
    }
    throw JsonError(std::string(message) + " at line " + std::to_string(line) + " column " +
                    std::to_string(at - line_start));
}

// Used when the offending byte has already been consumed, so the column points at that byte.
void Reader::error(Syntax code) const { fail_at(index_, kSyntaxText[static_cast<size_t>(code)]); }

void Reader::peek_error(Syntax code) const {
    // The byte at index_ has not been consumed; index_ + 1 names its column, and at the end of the
    // buffer the clamp keeps the column at the last byte, so "[1" reports column 2.
    fail_at(std::min(len_, index_ + 1), kSyntaxText[static_cast<size_t>(code)]);
}

void Reader::fail_custom(const std::string& message) const { fail_at(index_, message); }

// Scalars are consumed whole before the message is thrown, so the column is the value's last byte;
// brackets are not consumed and the column stays just before them.
void Reader::peek_invalid_type(const char* expected) {
    Found found;
    switch (peek_or_null()) {
        case 'n':
            eat();
            parse_ident("ull");
            found.kind = Found::Kind::Null;
            break;
        case 't':
            eat();
            parse_ident("rue");
            found.kind = Found::Kind::Bool;
            found.b = true;
            break;
        case 'f':
            eat();
            parse_ident("alse");
            found.kind = Found::Kind::Bool;
            found.b = false;
            break;
        case '-':
            eat();
            // The leading '-' is eaten first, so "-1" becomes a Signed integer and "-1.5" a Float
            // in the message.
            found = Found::of_number(parse_integer(false));
            break;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            found = Found::of_number(parse_integer(true));
            break;
        case '"':
            eat();
            found.kind = Found::Kind::Str;
            found.text = parse_str();
            break;
        case '[': found.kind = Found::Kind::Seq; break;
        case '{': found.kind = Found::Kind::Map; break;
        // peek_error never returns, so `found` is always filled in when fail_custom runs.
        default: peek_error(Syntax::ExpectedSomeValue);
    }
    fail_custom(msg_invalid_type(found, expected));
}

// --- structure ------------------------------------------------------------------------------

bool Reader::next_element(bool& first) {
    // The caller keeps `first` across calls; it becomes false as soon as the first element is
    // announced, and only then is a separating comma accepted.
    int c = ws();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = ws();
    } else if (c >= 0) {
        // Two elements with no comma between them, as in "[1 2]", fail here at the second
        // element's column.
        if (!first) peek_error(Syntax::ExpectedListCommaOrEnd);
        // A comma before the first element is not taken as a separator; it is left in place as the
        // element's first byte.
        first = false;
    } else {
        peek_error(Syntax::EofWhileParsingList);
    }
    // Reached after a comma or at the first element, where ']' is impossible, so "[1,]" fails as a
    // trailing comma at the bracket.
    if (c == ']') peek_error(Syntax::TrailingComma);
    if (c < 0) peek_error(Syntax::EofWhileParsingValue);
    return true;
}

// Same protocol as next_element, except that it returns true only when a key's opening quote
// follows.
bool Reader::next_key(bool& first) {
    int c = ws();
    if (c == '}') return false;
    if (c == ',' && !first) {
        eat();
        c = ws();
    } else if (c >= 0) {
        if (!first) peek_error(Syntax::ExpectedObjectCommaOrEnd);
        first = false;
    } else {
        peek_error(Syntax::EofWhileParsingObject);
    }
    if (c == '"') return true;
    if (c == '}') peek_error(Syntax::TrailingComma);
    if (c < 0) peek_error(Syntax::EofWhileParsingValue);
    // Anything else, such as the 1 in "{1:2}", fails here; peek_error never returns, so no value
    // is returned on this path.
    peek_error(Syntax::KeyMustBeAString);
}

void Reader::parse_object_colon() {
    int c = ws();
    if (c == ':') {
        eat();
        return;
    }
    // End of input in place of the colon is reported as an unfinished object, not as a missing
    // colon.
    peek_error(c < 0 ? Syntax::EofWhileParsingObject : Syntax::ExpectedColon);
}

// Runs after the caller has stopped reading elements, for example after a fixed count: "[1,2,3]"
// read as two elements fails as trailing characters at the 3, and "[1,2,]" as a trailing comma.
void Reader::end_seq() {
    int c = ws();
    if (c == ']') {
        eat();
        return;
    }
    if (c == ',') {
        eat();
        // The comma is eaten so the report names the byte after it.
        peek_error(ws() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
    }
    peek_error(c < 0 ? Syntax::EofWhileParsingList : Syntax::TrailingCharacters);
}

void Reader::end_map() {
    int c = ws();
    if (c == '}') {
        eat();
        return;
    }
    // Unlike end_seq, the comma is not eaten and any comma is called a trailing comma, even when
    // more members follow.
    if (c == ',') peek_error(Syntax::TrailingComma);
    peek_error(c < 0 ? Syntax::EofWhileParsingObject : Syntax::TrailingCharacters);
}

// Never throws: it consumes a closing bracket, or a comma with the white space after it, and
// leaves everything else so the caller's own failure keeps its column.
void Reader::end_seq_quiet() {
    int c = ws();
    if (c == ']') {
        eat();
    } else if (c == ',') {
        eat();
        ws();
    }
}

void Reader::end_map_quiet() {
    // Consumes only a closing brace; a comma or any other byte is left where it is.
    if (ws() == '}') eat();
}

void Reader::end() {
    // Any byte other than JSON white space after the top-level value fails.
    if (ws() >= 0) peek_error(Syntax::TrailingCharacters);
}

// --- literals and numbers -------------------------------------------------------------------

void Reader::parse_ident(const char* rest) {
    // Compares byte by byte and consumes each byte before checking it, so "nulx" fails at the
    // column of 'x', and "nul" at the end of input fails as an unfinished value.
    for (const char* p = rest; *p; ++p) {
        if (index_ >= len_) error(Syntax::EofWhileParsingValue);
        if (data_[index_++] != static_cast<unsigned char>(*p)) error(Syntax::ExpectedSomeIdent);
    }
}

Number Reader::parse_integer(bool positive) {
    // When positive is false the caller has already eaten the '-', which is included in the start
    // index so f64_from_text converts the signed text.
    number_start_ = positive ? index_ : index_ - 1;
    if (index_ >= len_) error(Syntax::EofWhileParsingValue);
    unsigned char c = data_[index_++];
    if (c == '0') {
        // Only one leading zero.
        if (is_digit(peek_or_null())) peek_error(Syntax::InvalidNumber);
        return parse_number(positive, 0);
    }
    // A '-' followed by anything but a digit, as in "-a", fails at the column of that byte.
    if (c < '1' || c > '9') error(Syntax::InvalidNumber);
    uint64_t significand = c - '0';
    for (;;) {
        int d = peek_or_null();
        if (!is_digit(d)) return parse_number(positive, significand);
        uint64_t digit = static_cast<uint64_t>(d - '0');
        // A 20-digit value above UINT64_MAX becomes a double: for 18446744073709551616 the final 6
        // overflows 1844674407370955161, so that digit is left unconsumed for parse_long_integer
        // to count.
        if (overflows<uint64_t>(significand, digit, UINT64_MAX)) {
            Number n;
            n.kind = Number::Kind::F64;
            n.f = parse_long_integer(positive, significand);
            return n;
        }
        eat();
        significand = significand * 10 + digit;
    }
}

Number Reader::parse_number(bool positive, uint64_t significand) {
    Number n;
    int c = peek_or_null();
    if (c == '.') {
        n.kind = Number::Kind::F64;
        n.f = parse_decimal(positive, significand, 0);
    } else if (c == 'e' || c == 'E') {
        n.kind = Number::Kind::F64;
        n.f = parse_exponent(positive, significand, 0);
    } else if (positive) {
        n.kind = Number::Kind::U64;
        n.u = significand;
    } else {
        // The unsigned negation wraps: a significand of 1 gives -1, and 2^63 gives INT64_MIN; 2^63
        // + 1 wraps to a positive value and 0 stays 0, so both go to the double branch.
        int64_t neg = static_cast<int64_t>(0 - significand);
        // Below the signed range, and "-0", become doubles.
        if (neg >= 0) {
            n.kind = Number::Kind::F64;
            n.f = -static_cast<double>(significand);
        } else {
            n.kind = Number::Kind::I64;
            n.i = neg;
        }
    }
    return n;
}

double Reader::parse_decimal(bool positive, uint64_t significand, int64_t exponent) {
    eat();  // '.'
    // Remembered so that "1." and "1.e5", where no digit follows the point, are rejected.
    const size_t first_digit = index_;
    for (;;) {
        int d = peek_or_null();
        if (!is_digit(d)) break;
        uint64_t digit = static_cast<uint64_t>(d - '0');
        // Once the significand is full, the remaining fraction digits are skipped without lowering
        // the exponent; the exact value still comes from converting the full text.
        if (overflows<uint64_t>(significand, digit, UINT64_MAX))
            return parse_decimal_overflow(positive, significand, exponent);
        eat();
        significand = significand * 10 + digit;
        --exponent;
    }
    // At least one digit must follow the point, whatever the integer part before it.
    if (index_ == first_digit) peek_error(index_ < len_ ? Syntax::InvalidNumber : Syntax::EofWhileParsingValue);
    int c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    // The scanned significand is not used for the result; the whole text from number_start_ is
    // converted.
    return f64_from_text(positive, exponent);
}

double Reader::parse_exponent(bool positive, uint64_t significand, int64_t starting_exp) {
    eat();  // 'e' or 'E'
    bool positive_exp = true;
    int c = peek_or_null();
    if (c == '+') {
        eat();
    } else if (c == '-') {
        eat();
        positive_exp = false;
    }
    // The exponent needs at least one digit: "1e" and "1e+" fail as unfinished values, and "1ex"
    // fails at the 'x'.
    if (index_ >= len_) error(Syntax::EofWhileParsingValue);
    unsigned char next = data_[index_++];
    if (!is_digit(next)) error(Syntax::InvalidNumber);
    int32_t exp = next - '0';
    for (;;) {
        int d = peek_or_null();
        if (!is_digit(d)) break;
        eat();
        int32_t digit = d - '0';
        // The digit is consumed before this check, so parse_exponent_overflow skips only the
        // digits that follow it.
        if (overflows<int32_t>(exp, digit, INT32_MAX))
            return parse_exponent_overflow(positive, significand == 0, positive_exp);
        exp = exp * 10 + digit;
    }
    // Example: for "1.25e3" the scan gives significand 125, starting_exp -2 and exp 3, so the
    // exponent passed on is 1; it only decides the out-of-range case.
    return f64_from_text(positive, positive_exp ? starting_exp + exp : starting_exp - exp);
}

double Reader::parse_long_integer(bool positive, uint64_t significand) {
    // The significand keeps its first digits; every further digit scales by ten.
    int64_t exponent = 0;
    for (;;) {
        int c = peek_or_null();
        if (is_digit(c)) {
            eat();
            ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent);
        } else {
            return f64_from_text(positive, exponent);
        }
    }
}

double Reader::parse_decimal_overflow(bool positive, uint64_t significand, int64_t exponent) {
    // Further fraction digits cannot change the significand; drop them.
    while (is_digit(peek_or_null())) eat();
    int c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return f64_from_text(positive, exponent);
}

double Reader::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp) {
    // Only a nonzero significand with a huge positive exponent is too large; "0e99999999999" and
    // "1e-99999999999" give zero, and "-1e-99999999999" gives -0.0.
    if (!zero_significand && positive_exp) error(Syntax::NumberOutOfRange);
    while (is_digit(peek_or_null())) eat();
    return positive ? 0.0 : -0.0;
}

double Reader::f64_from_text(bool positive, int64_t exponent) {
    // The whole text of the number, from its '-' to its last byte, already checked against the
    // number grammar, is converted at once, so the result is the double nearest to the decimal
    // value (ties to even).
    const char* first = reinterpret_cast<const char*>(data_ + number_start_);
    // The text ends at index_, the first byte after the number's final digit.
    const char* last = reinterpret_cast<const char*>(data_ + index_);
    double f = 0;
    if (std::from_chars(first, last, f).ec == std::errc()) return f;
    // Out of range: the nearest double is infinite or zero, and the conversion does not say
    // which. The scan kept the number's leading digits as a significand s, at least 1 here
    // (a text of zeros converts to zero) and below 2^64, scaled by 10^exponent: the value lies
    // in [s, s + 1) * 10^exponent. With a positive exponent it is at least 10 and cannot round
    // to zero; otherwise it is at most 2^64 and cannot round to infinity.
    if (exponent > 0) error(Syntax::NumberOutOfRange);
    // For example "1e-400" has exponent -400 and gives 0.0, and "-1e-400" gives -0.0.
    return positive ? 0.0 : -0.0;
}

// --- strings --------------------------------------------------------------------------------

std::string_view Reader::parse_str() {
    // Clearing the scratch space is what ends the life of the previous string read's view.
    scratch_.clear();
    size_t start = index_;
    // While false, the text has no escape and the returned view points straight into the input
    // buffer with no copy.
    bool copied = false;
    unsigned char high = 0;  // or of every raw byte: bit 7 set when any was not ASCII
    for (;;) {
        while (index_ < len_ && !kStringStop[data_[index_]]) high |= data_[index_++];
        // Reaching the end of the buffer without a closing quote fails at the last byte's column.
        if (index_ == len_) error(Syntax::EofWhileParsingString);
        unsigned char c = data_[index_];
        if (c == '"') {
            std::string_view text;
            if (!copied) {
                text = std::string_view(reinterpret_cast<const char*>(data_ + start), index_ - start);
            } else {
                // The raw run after the last escape is appended, so the scratch space holds the
                // whole decoded text.
                scratch_.append(reinterpret_cast<const char*>(data_ + start), index_ - start);
                text = scratch_;
            }
            ++index_;
            // Escapes always decode to whole characters, so only raw bytes can break UTF-8.
            if ((high & 0x80) && !is_valid_utf8(text))
                error(Syntax::InvalidUnicodeCodePoint);
            return text;
        }
        if (c == '\\') {
            // The raw run before the backslash is copied first, so parse_escape can append the
            // decoded character after it.
            scratch_.append(reinterpret_cast<const char*>(data_ + start), index_ - start);
            copied = true;
            ++index_;
            parse_escape();
            // The next raw run starts after the escape sequence, wherever parse_escape left the
            // index.
            start = index_;
        } else {
            // The control byte is consumed first, so the reported column is that byte's own
            // column.
            ++index_;
            error(Syntax::ControlCharacterWhileParsingString);
        }
    }
}

uint16_t Reader::decode_hex_escape() {
    // With fewer than four bytes left, the index jumps to the end so the error names the last
    // byte's column.
    if (len_ - index_ < 4) {
        index_ = len_;
        error(Syntax::EofWhileParsingString);
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(data_[index_]);
        // Consumed before the check, so an invalid digit is reported at its own column.
        ++index_;
        if (v < 0) error(Syntax::InvalidEscape);
        // Digits are combined most significant first: "00e9" gives 0xE9.
        n = static_cast<uint16_t>((n << 4) + v);
    }
    return n;
}

void Reader::parse_escape() {
    if (index_ >= len_) error(Syntax::EofWhileParsingString);
    unsigned char c = data_[index_++];
    switch (c) {
        case '"': scratch_.push_back('"'); return;
        case '\\': scratch_.push_back('\\'); return;
        case '/': scratch_.push_back('/'); return;
        case 'b': scratch_.push_back('\b'); return;
        case 'f': scratch_.push_back('\f'); return;
        case 'n': scratch_.push_back('\n'); return;
        case 'r': scratch_.push_back('\r'); return;
        case 't': scratch_.push_back('\t'); return;
        case 'u': break;
        default: error(Syntax::InvalidEscape);
    }
    uint32_t n1 = decode_hex_escape();
    // A trailing surrogate (DC00-DFFF) with no leading one before it is rejected.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) error(Syntax::LoneLeadingSurrogateInHexEscape);
    // Non-surrogate code units are whole characters and are appended through append_utf8.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(scratch_, static_cast<char32_t>(n1));
        return;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (index_ >= len_) error(Syntax::EofWhileParsingString);
    if (data_[index_++] != '\\') error(Syntax::UnexpectedEndOfHexEscape);
    if (index_ >= len_) error(Syntax::EofWhileParsingString);
    if (data_[index_++] != 'u') error(Syntax::UnexpectedEndOfHexEscape);
    uint32_t n2 = decode_hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) error(Syntax::LoneLeadingSurrogateInHexEscape);
    append_utf8(scratch_, static_cast<char32_t>((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000));
}

// Applies the same raw-byte and UTF-8 checks as parse_str but copies nothing and leaves the
// scratch space untouched.
void Reader::ignore_str() {
    size_t start = index_;
    unsigned char high = 0;
    for (;;) {
        while (index_ < len_ && !kStringStop[data_[index_]]) high |= data_[index_++];
        if (index_ == len_) error(Syntax::EofWhileParsingString);
        unsigned char c = data_[index_];
        if (c == '"') {
            ++index_;
            // The raw text is checked with its escape sequences in place; they are ASCII, so they
            // cannot affect UTF-8 validity.
            if ((high & 0x80) && !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data_ + start), index_ - 1 - start)))
                error(Syntax::InvalidUnicodeCodePoint);
            return;
        }
        // Because the control byte is not consumed, the reported column is one before the one
        // parse_str reports for the same byte.
        if (c != '\\') error(Syntax::ControlCharacterWhileParsingString);  // not consumed
        ++index_;
        ignore_escape();
    }
}

void Reader::ignore_escape() {
    if (index_ >= len_) error(Syntax::EofWhileParsingString);
    switch (data_[index_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return;
        // Only the four hex digits are checked, so an unpaired surrogate that parse_escape would
        // reject passes when the string is skipped.
        case 'u': decode_hex_escape(); return;  // any code unit, paired or not
        default: error(Syntax::InvalidEscape);
    }
}

// --- skipping -------------------------------------------------------------------------------

void Reader::ignore_integer() {
    // Called at the first digit or just after a '-'; at the end of input it sees 0, which fails as
    // an invalid number.
    int c = index_ < len_ ? data_[index_++] : 0;
    if (c == '0') {
        // Same single-leading-zero rule as parse_integer, reported at the peek position.
        if (is_digit(peek_or_null())) peek_error(Syntax::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek_or_null())) eat();
    } else {
        error(Syntax::InvalidNumber);
    }
    c = peek_or_null();
    if (c == '.') {
        ignore_decimal();
    } else if (c == 'e' || c == 'E') {
        ignore_exponent();
    }
}

void Reader::ignore_decimal() {
    eat();
    bool any_digit = false;
    while (is_digit(peek_or_null())) {
        eat();
        any_digit = true;
    }
    // A point with no digit after it, as in "1.", fails at the byte that follows the point.
    if (!any_digit) peek_error(Syntax::InvalidNumber);
    int c = peek_or_null();
    if (c == 'e' || c == 'E') ignore_exponent();
}

void Reader::ignore_exponent() {
    eat();
    int c = peek_or_null();
    if (c == '+' || c == '-') eat();
    // The first exponent digit is consumed before it is checked, so "1e+x" fails at the column of
    // 'x'.
    c = index_ < len_ ? data_[index_++] : 0;
    if (!is_digit(c)) error(Syntax::InvalidNumber);
    while (is_digit(peek_or_null())) eat();
}

void Reader::ignore_value() {
    // Iterative: `ignore_stack_` holds the open brackets outside `enclosing`, so any depth is
    // skipped without recursion and without the nesting budget.
    ignore_stack_.clear();
    // The bracket of the container whose next member is about to be read, or 0 outside any
    // container.
    char enclosing = 0;
    for (;;) {
        int peek = ws();
        if (peek < 0) peek_error(Syntax::EofWhileParsingValue);
        // Set only when this step opened a new array or object.
        char frame = 0;
        switch (peek) {
            case 'n': eat(); parse_ident("ull"); break;
            case 't': eat(); parse_ident("rue"); break;
            case 'f': eat(); parse_ident("alse"); break;
            case '-': eat(); ignore_integer(); break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                ignore_integer();
                break;
            case '"': eat(); ignore_str(); break;
            case '[':
            case '{':
                // The container being left for the new one is pushed so it can be resumed after
                // the new one closes.
                if (enclosing) {
                    ignore_stack_.push_back(enclosing);
                    enclosing = 0;
                }
                eat();
                frame = static_cast<char>(peek);
                break;
            default: peek_error(Syntax::ExpectedSomeValue);
        }

        // False directly after an opening bracket, where only a first member or the closing
        // bracket may follow.
        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!ignore_stack_.empty()) {
            frame = ignore_stack_.back();
            ignore_stack_.pop_back();
            accept_comma = true;
        } else {
            // A lone top-level scalar has been skipped completely.
            return;
        }

        // Example "[1,[2]]": after the 2 the inner ']' closes, the outer '[' is popped from the
        // stack, and its ']' closes with the stack empty, which ends the skip.
        for (;;) {
            int c = ws();
            if (c == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
            if (!closes) {
                if (c < 0) peek_error(frame == '[' ? Syntax::EofWhileParsingList : Syntax::EofWhileParsingObject);
                // After a member, anything but a comma or the matching close fails; directly after
                // an opening bracket the loop instead breaks so that the next byte is read as the
                // first member.
                if (accept_comma)
                    peek_error(frame == '[' ? Syntax::ExpectedListCommaOrEnd : Syntax::ExpectedObjectCommaOrEnd);
                break;
            }
            eat();
            // Closing the outermost container ends the skip.
            if (ignore_stack_.empty()) return;
            frame = ignore_stack_.back();
            ignore_stack_.pop_back();
            accept_comma = true;
        }

        // Inside an object the key and its colon are consumed here, so the next pass of the loop
        // reads the member's value.
        if (frame == '{') {
            int c = ws();
            if (c != '"') peek_error(c < 0 ? Syntax::EofWhileParsingObject : Syntax::KeyMustBeAString);
            eat();
            ignore_str();
            c = ws();
            if (c != ':') peek_error(c < 0 ? Syntax::EofWhileParsingObject : Syntax::ExpectedColon);
            eat();
        }
        // The frame becomes the container whose member is read next, which is how each container
        // is resumed after its members.
        enclosing = frame;
    }
}

// --- whole values ---------------------------------------------------------------------------

AnyValue Reader::read_any() {
    // Records only what its callers classify on; nested members are read and then dropped, so only
    // the top-level summary remains.
    AnyValue v;
    int c = ws();
    // End of input fails before the switch, so peek_error's noreturn covers every case in which no
    // value is returned.
    if (c < 0) peek_error(Syntax::EofWhileParsingValue);
    switch (c) {
        case 'n':
            eat();
            parse_ident("ull");
            v.kind = AnyValue::Kind::Null;
            return v;
        case 't':
            eat();
            parse_ident("rue");
            v.kind = AnyValue::Kind::Bool;
            return v;
        case 'f':
            eat();
            parse_ident("alse");
            v.kind = AnyValue::Kind::Bool;
            return v;
        case '-':
            eat();
            v.kind = AnyValue::Kind::Number;
            v.number = parse_integer(false);
            return v;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            v.kind = AnyValue::Kind::Number;
            v.number = parse_integer(true);
            return v;
        case '"':
            eat();
            v.kind = AnyValue::Kind::String;
            v.text = parse_str();
            return v;
        case '[': {
            // The budget is taken before the bracket is eaten, so a nesting limit failure points
            // at the bracket; starting from 128, the 128th nested container is the one that fails.
            enter();
            eat();
            bool first = true;
            while (next_element(first)) read_any();
            end_seq();
            leave();
            v.kind = AnyValue::Kind::Seq;
            return v;
        }
        case '{': {
            enter();
            eat();
            bool first = true;
            while (next_key(first)) {
                std::string_view key = parse_key();
                // The key is classified before the colon and the value are read, because its view
                // becomes invalid at the next string read; only one-character keys of the first
                // member count.
                if (v.members == 0 && key.size() == 1) {
                    switch (key[0]) {
                        case '0': v.first_key_bit = 0; break;
                        case '1': v.first_key_bit = 1; break;
                        case 'x': v.first_key_bit = 2; break;
                        case 'z': v.first_key_bit = 3; break;
                        default: break;
                    }
                }
                parse_object_colon();
                AnyValue member = read_any();
                // Set from the first member only; later members change only the count.
                if (v.members == 0) v.first_value_null = member.kind == AnyValue::Kind::Null;
                ++v.members;
            }
            end_map();
            leave();
            v.kind = AnyValue::Kind::Map;
            return v;
        }
        // peek_error never returns, so the function has no return after the switch.
        default: peek_error(Syntax::ExpectedSomeValue);
    }
}

Number Reader::read_integer(const char* type_word) {
    int c = ws();
    if (c < 0) peek_error(Syntax::EofWhileParsingValue);
    // The '-' is eaten here, as parse_integer expects when positive is false; "-x" then fails as
    // an invalid number.
    if (c == '-') {
        eat();
        return parse_integer(false);
    }
    // A string or literal fails as a type mismatch: "\"5\"" read for u64 gives "invalid type:
    // string ..., expected u64".
    if (!is_digit(c)) peek_invalid_type(type_word);
    return parse_integer(true);
}

uint64_t Reader::read_u64() {
    const Number n = read_integer("u64");
    switch (n.kind) {
        case Number::Kind::U64: return n.u;
        // A negative integer is an invalid value: "-1" gives "invalid value: integer `-1`,
        // expected u64".
        case Number::Kind::I64: fail_custom(msg_invalid_value(Found::of_number(n), "u64"));
        // Fractions, exponents, "-0" and integers above UINT64_MAX are doubles and fail as an
        // invalid type; "-0" shows as "floating point `-0.0`".
        case Number::Kind::F64: fail_custom(msg_invalid_type(Found::of_number(n), "u64"));
    }
    return 0;
}

int64_t Reader::read_i64() {
    const Number n = read_integer("i64");
    switch (n.kind) {
        case Number::Kind::U64:
            // For example 9223372036854775808 fits in u64 but not in i64 and fails as an invalid
            // value, while -9223372036854775808 reads as INT64_MIN.
            if (n.u > static_cast<uint64_t>(INT64_MAX)) fail_custom(msg_invalid_value(Found::of_number(n), "i64"));
            return static_cast<int64_t>(n.u);
        case Number::Kind::I64: return n.i;
        // Integers below INT64_MIN come out of the number scan as doubles and fail here as an
        // invalid type.
        case Number::Kind::F64: fail_custom(msg_invalid_type(Found::of_number(n), "i64"));
    }
    return 0;
}

std::string_view Reader::read_str() {
    int c = ws();
    if (c < 0) peek_error(Syntax::EofWhileParsingValue);
    // Any other value fails as a type mismatch: 5 gives "invalid type: integer `5`, expected a
    // string".
    if (c != '"') peek_invalid_type("a string");
    eat();
    return parse_str();
}

}  // namespace kestrin::json
