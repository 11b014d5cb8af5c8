// One logic value and vectors of them, least significant bit first.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrin {

// 0 or 1; the signal store keeps one byte per net.
using Bit = uint8_t;
// Least significant bit first.
using BitVector = std::vector<Bit>;

}  // namespace kestrin
