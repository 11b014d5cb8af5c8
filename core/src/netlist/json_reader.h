// The strict JSON scanner under the netlist reader.
//
// It reads one byte buffer in place and offers typed reads with fixed error behaviour: every
// failure is thrown as a JsonError "{message} at line {} column {}". Two positions exist:
//   - position(): the current index, i.e. the 1-based column of the last consumed byte;
//   - peek position: index + 1 clamped to the buffer length, the column of the next byte.
// Syntax errors found on a consumed byte use the first, those found on a peeked byte the second.
// Record errors (invalid type, missing field, ...) use position() at the moment the innermost
// typed read that encloses them finishes; `fail_custom` throws at the current index, so callers
// run their end check (`end_map_quiet`, `end_seq_quiet`) first where the read had one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::json {

// Syntax errors; their texts live in one table in json_reader.cpp.
enum class Syntax : uint8_t {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

// A parsed JSON number: integers that fit stay integers (non-negative ones unsigned, negative
// ones signed), everything else (fractions, exponents, "-0", out-of-range integers) is a double.
struct Number {
    enum class Kind : uint8_t { U64, I64, F64 };
    Kind kind = Kind::U64;
    uint64_t u = 0;  // valid for U64
    int64_t i = 0;   // valid for I64
    double f = 0;    // valid for F64
};

// What a value was, for the "invalid type: {}" and "invalid value: {}" texts.
struct Found {
    enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map };
    Kind kind = Kind::Null;
    bool b = false;         // Bool
    uint64_t u = 0;         // Unsigned
    int64_t i = 0;          // Signed
    double f = 0;           // Float
    std::string_view text;  // Str, valid UTF-8

    static Found of_number(const Number& n);
};

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", ...
std::string describe(const Found& found);
// The shortest text that reads back as `v`, in the style 1.5, 1.0, 1e20, 1.8446744073709552e19.
std::string format_float(double v);

// The record messages (the syntax messages are the `Syntax` table).
std::string msg_invalid_type(const Found& found, std::string_view expected);
std::string msg_invalid_value(const Found& found, std::string_view expected);
std::string msg_invalid_length(size_t length, std::string_view expected);
std::string msg_missing_field(std::string_view field);
std::string msg_duplicate_field(std::string_view field);
std::string msg_unknown_variant(std::string_view variant, std::string_view expected);
std::string msg_untagged(std::string_view enum_name);

// A whole value read without a target type, reduced to what the untagged netlist values
// (bits, attribute values) need to classify it.
struct AnyValue {
    enum class Kind : uint8_t { Null, Bool, Number, String, Seq, Map };
    Kind kind = Kind::Null;
    Number number;               // Number
    std::string_view text;       // String: valid until the reader's next string read
    size_t members = 0;          // Map: number of members
    int first_key_bit = -1;      // Map: 0..3 when the first key is "0", "1", "x" or "z", else -1
    bool first_value_null = false;  // Map: the first member's value was null
};

class Reader {
public:
    explicit Reader(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), len_(bytes.size()) {}

    // --- raw scanning -------------------------------------------------------------------
    // The next byte, or -1 at the end of the buffer.
    int peek() const { return index_ < len_ ? data_[index_] : -1; }
    void eat() { ++index_; }
    // Skips JSON white space; returns the next byte (not consumed) or -1.
    int ws() {
        while (index_ < len_) {
            unsigned char c = data_[index_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++index_;
        }
        return -1;
    }

    // --- errors -------------------------------------------------------------------------
    [[noreturn]] void error(Syntax code) const;       // at position()
    [[noreturn]] void peek_error(Syntax code) const;  // at the peek position
    [[noreturn]] void fail_custom(const std::string& message) const;  // at position()
    // Consumes a scalar (not a bracket) and fails with "invalid type: {found}, expected {expected}".
    [[noreturn]] void peek_invalid_type(const char* expected);

    // --- nesting budget -----------------------------------------------------------------
    // Takes one unit for an array or object about to be read; the bracket is the next byte.
    void enter() {
        if (--remaining_depth_ == 0) peek_error(Syntax::RecursionLimitExceeded);
    }
    void leave() { ++remaining_depth_; }

    // --- structure ----------------------------------------------------------------------
    // Inside an array: true when an element starts at the next byte (after an optional comma
    // and white space), false at the closing bracket (not consumed).
    bool next_element(bool& first);
    // Inside an object: true when a key's opening quote is the next byte, false at the closing
    // brace (not consumed).
    bool next_key(bool& first);
    // Consumes the quote announced by next_key and reads the key.
    std::string_view parse_key() {
        eat();
        return parse_str();
    }
    void parse_object_colon();
    // The end checks after an array's or object's members. The quiet forms run after a failed
    // body: they consume what the strict forms would and report nothing.
    void end_seq();
    void end_map();
    void end_seq_quiet();
    void end_map_quiet();
    // After the top-level value: only white space may follow.
    void end();

    // --- values -------------------------------------------------------------------------
    // After the opening quote: reads a string up to its closing quote and returns its text
    // (escapes resolved, checked to be UTF-8). The view points into the buffer or into the
    // reader's scratch space and is valid until the next string read.
    std::string_view parse_str();
    // After a leading '-' (positive false) or at the first digit.
    Number parse_integer(bool positive);
    // Consumes the rest of an identifier whose first byte was consumed.
    void parse_ident(const char* rest);
    // Skips one value of any shape without using the nesting budget.
    void ignore_value();
    // Reads one value of any shape, using the nesting budget.
    AnyValue read_any();

    // Typed reads of one value (white space first).
    // A JSON integer (or a float it turned out to be) where an integer field stands.
    Number read_integer(const char* type_word);
    uint64_t read_u64();
    int64_t read_i64();
    // A JSON string's text, valid until the next string read.
    std::string_view read_str();

private:
    int peek_or_null() const { return index_ < len_ ? data_[index_] : 0; }
    [[noreturn]] void fail_at(size_t at, std::string_view message) const;

    Number parse_number(bool positive, uint64_t significand);
    // The scan of a number beyond its integer digits. `significand` holds the leading digits
    // (as many as fit in 64 bits) and `exponent` the power of ten that scales them; the
    // exponent counts digits and adds an exponent part of at most 2^31 - 1, so it cannot
    // overflow.
    double parse_decimal(bool positive, uint64_t significand, int64_t exponent);
    double parse_exponent(bool positive, uint64_t significand, int64_t starting_exp);
    double parse_long_integer(bool positive, uint64_t significand);
    double parse_decimal_overflow(bool positive, uint64_t significand, int64_t exponent);
    double parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp);
    // The double of the number whose text runs from `number_start_` to the current index;
    // the scan's `exponent` serves only to tell a magnitude beyond the double range ("number
    // out of range") from one too small to represent (zero, with the number's sign).
    double f64_from_text(bool positive, int64_t exponent);

    void parse_escape();
    uint16_t decode_hex_escape();
    void ignore_str();
    void ignore_escape();
    void ignore_integer();
    void ignore_decimal();
    void ignore_exponent();

    const unsigned char* data_;
    size_t len_;
    size_t index_ = 0;             // next byte to consume
    size_t number_start_ = 0;      // first byte of the number being read, its '-' included
    int remaining_depth_ = 128;    // nesting budget; reaching 0 fails
    std::string scratch_;          // decoded text of strings with escapes
    std::string ignore_stack_;     // open brackets of the value being skipped
};

}  // namespace kestrin::json
