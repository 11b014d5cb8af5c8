// Error values of the simulation library.
//
// Every failure that a caller may see is thrown as one of the classes below. `Error` and its
// subclasses are the system's own error values (a design, bit, file or JSON error); their text
// is the message and nothing else. `BrokenExpectation` is the end of a call whose internal
// expectation failed (a missing key, an index out of range, a divisor of zero); the Python layer
// raises it as its own `BaseException` subclass.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace kestrin {

// The common base of every error value; `what()` is its message.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A port shape: element count and bits per element.
struct PortShape {
    uint64_t count = 0;
    uint64_t bits = 0;
    bool operator==(const PortShape&) const = default;
};

// "[count, bits]", the form every message uses for a shape.
std::string format_port_shape(PortShape shape);

// The reason a netlist cell is refused.
struct CellError {
    enum class Kind { Unsupported };
    Kind kind = Kind::Unsupported;
    std::string type_name;  // the type (after cell_mapping) that has no constructor

    std::string message() const;
    static CellError unsupported(std::string type_name) { return {Kind::Unsupported, std::move(type_name)}; }
};

// The reason a port or one of its bits is refused.
struct PortError {
    enum class Kind { Direction, Shape };
    Kind kind = Kind::Direction;
    std::string direction;  // Direction: "X", "Z" or "inout"
    PortShape requested;    // Shape: the shape asked for
    PortShape actual;       // Shape: the stored shape, left unchanged

    std::string message() const;
    static PortError bad_direction(std::string text) { return {Kind::Direction, std::move(text), {}, {}}; }
    static PortError shape(PortShape requested, PortShape actual) { return {Kind::Shape, {}, requested, actual}; }
};

// The error of all subsystems. Variants in declaration order; each has one message template.
class DesignError : public Error {
public:
    enum class Kind {
        TopModule,      // "Missing top module"
        MissingCell,    // "Cell `{}` doesn't exist"
        MissingModule,  // "No modules given"
        Cell,           // the CellError's message
        Port,           // the PortError's message
        MissingReset,   // "No reset configured"
        MissingClock,   // "No clock configured"
        MissingNet,     // "Net `{}` doesn't exist"
        MissingPort,    // "Port `{}` doesn't exist"
        DoubleAssign,   // "Signal cannot be configured as both a reset and clock"
        Unsettled,      // "The design does not settle: after {} passes, ..." (see unsettled())
    };

    Kind kind() const noexcept { return kind_; }

    static DesignError top_module();
    static DesignError missing_cell(const std::string& name);
    static DesignError missing_module();
    static DesignError cell(const CellError& error);
    static DesignError port(const PortError& error);
    static DesignError missing_reset();
    static DesignError missing_clock();
    static DesignError missing_net(uint64_t net);
    static DesignError missing_port(const std::string& name);
    static DesignError double_assign();
    // A settle that reached its pass limit: the passes it ran, the design's longest chain of
    // written nets, the number of nets that kept changing and the text that names the first of
    // them.
    static DesignError unsettled(uint64_t passes, uint64_t chain, uint64_t count, const std::string& named);

private:
    DesignError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

// A number that is not 0 or 1 where a bit is required.
class BitError : public Error {
public:
    // "Couldn't convert `{}` to a Bit, must be 0 or 1" with the number in decimal.
    static BitError from_int(uint64_t value);

private:
    explicit BitError(std::string message) : Error(std::move(message)) {}
};

// A failure to open or read a file: "{} (os error {})", or the fixed texts for a NUL in a path
// and for a file that is not UTF-8.
class FileError : public Error {
public:
    using Error::Error;
    static FileError from_errno(int error_number);
};

// A JSON error: "{} at line {} column {}".
class JsonError : public Error {
public:
    using Error::Error;
};

// The end of a call whose internal expectation failed. Never caught inside the core.
class BrokenExpectation : public std::exception {
public:
    explicit BrokenExpectation(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    // The whole message: it may name a netlist item whose name holds a NUL, where what() ends.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// "index out of bounds: the len is {len} but the index is {index}"
[[noreturn]] void fail_index(uint64_t len, uint64_t index);
// "no entry found for key"
[[noreturn]] void fail_missing_key();
// Any other broken expectation with its own message ("attempt to divide by zero", ...).
[[noreturn]] void fail(std::string message);

}  // namespace kestrin
