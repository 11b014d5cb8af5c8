// The hand-written constructors of the word-level flip-flops, multiplexers, $not and $pos
// (defined in mux_ff.cpp, registered in word_cells.cpp). Unlike the operator constructors they
// write no trace and require every parameter and pin they read, in table order: parameters first,
// then pins; a single-bit pin takes element 0 of its list and fails with the index failure (0, 0)
// when the list is empty. Internal to the word-level library.
#pragma once

#include "cell/cell.h"

namespace kestrin::word {

SimCell build_dff(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_adffe(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_aldff(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_mux(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_bmux(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_pmux(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_not(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);
SimCell build_pos(const ConnectionMap& connections, const ParameterMap& parameters, CellList& arena);

// Stores a whole net list in two slots: its offset in arena.nets, then its length.
inline void store_list(SimCell& cell, int slot, CellList& arena, const std::vector<NetId>& nets) {
    cell.pins[slot] = arena.add_nets(nets);
    cell.pins[slot + 1] = static_cast<uint32_t>(nets.size());  // add_nets checked that it fits
}

}  // namespace kestrin::word
