/*
 * Builds the message texts of the error values declared in error.h and throws BrokenExpectation
 * for failed internal expectations. CellError and PortError build their text from their fields
 * when asked. Each DesignError factory fixes its kind and its text when it is constructed. So a
 * DesignError that wraps a cell or port error keeps only that error's message, not its fields.
 */
#include "error/error.h"

#include <cerrno>
#include <cstring>

namespace kestrin {

// Count comes first, then bits: a shape of 4 elements of 8 bits gives "[4, 8]".
std::string format_port_shape(PortShape shape) {
    std::string text = "[";
    text += std::to_string(shape.count);
    text += ", ";
    text += std::to_string(shape.bits);
    text += ']';
    return text;
}

std::string CellError::message() const {
    switch (kind) {
        case Kind::Unsupported: return "Unsupported cell `" + type_name + "`";
    }
    // Reached only when the kind holds a value outside the listed enumerators, and the message is
    // then empty.
    return {};
}

std::string PortError::message() const {
    switch (kind) {
        case Kind::Direction: return "Direction `" + direction + "` not supported";
        case Kind::Shape:
            return "incompatible shapes: requested=" + format_port_shape(requested) +
                   ", actual=" + format_port_shape(actual);
    }
    return {};
}

DesignError DesignError::top_module() { return {Kind::TopModule, "Missing top module"}; }
DesignError DesignError::missing_cell(const std::string& name) {
    return {Kind::MissingCell, "Cell `" + name + "` doesn't exist"};
}
DesignError DesignError::missing_module() { return {Kind::MissingModule, "No modules given"}; }
DesignError DesignError::cell(const CellError& error) { return {Kind::Cell, error.message()}; }
DesignError DesignError::port(const PortError& error) { return {Kind::Port, error.message()}; }
DesignError DesignError::missing_reset() { return {Kind::MissingReset, "No reset configured"}; }
DesignError DesignError::missing_clock() { return {Kind::MissingClock, "No clock configured"}; }
DesignError DesignError::missing_net(uint64_t net) {
    return {Kind::MissingNet, "Net `" + std::to_string(net) + "` doesn't exist"};
}
DesignError DesignError::missing_port(const std::string& name) {
    return {Kind::MissingPort, "Port `" + name + "` doesn't exist"};
}
DesignError DesignError::double_assign() {
    return {Kind::DoubleAssign, "Signal cannot be configured as both a reset and clock"};
}

// The wording follows the counts: with chain 1 and count 1 the text reads "(1 net)", "1 net still
// changes: " and "keeps changing it", and any other value gives the plural forms. `named` is
// inserted exactly as given.
DesignError DesignError::unsettled(uint64_t passes, uint64_t chain, uint64_t count, const std::string& named) {
    const bool one = count == 1;
    return {Kind::Unsettled,
            "The design does not settle: after " + std::to_string(passes) +
                " passes, more than its longest chain of logic (" + std::to_string(chain) +
                (chain == 1 ? " net" : " nets") + ") needs, " + std::to_string(count) +
                (one ? " net still changes: " : " nets still change: ") + named +
                "; logic that feeds back on itself keeps changing " + (one ? "it" : "them") +
                ", and either never rests (an odd number of inversions, latches that close on different data) "
                "or passes through more states than that before it rests (a loop that counts); the design keeps "
                "the values of the last pass: call eval() again to go on, write inputs that break the loop, or "
                "call reset()"};
}

BitError BitError::from_int(uint64_t value) {
    return BitError("Couldn't convert `" + std::to_string(value) + "` to a Bit, must be 0 or 1");
}

// The strerror text comes first and the raw number after it, so error number 2 ends in "(os error
// 2)".
FileError FileError::from_errno(int error_number) {
    return FileError(std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")");
}

// With len 3 and index 5 the message reads "index out of bounds: the len is 3 but the index is 5".
void fail_index(uint64_t len, uint64_t index) {
    throw BrokenExpectation("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                            std::to_string(index));
}

void fail_missing_key() { throw BrokenExpectation("no entry found for key"); }

void fail(std::string message) { throw BrokenExpectation(std::move(message)); }

}  // namespace kestrin
