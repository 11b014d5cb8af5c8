// Readable names of nets for the texts of the warnings and errors that name them. Internal to
// src/design.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "design/design.h"

namespace kestrin {

// A readable name for each group of nets (keyed by its first net): a named net that holds the
// first net, written with that bit's index unless the named net's bits are the group. Of several,
// a name without a leading "$" wins, then one whose bits are the group, then the shortest, then
// the first in byte order, so that the text is the same in every process. A group whose first
// net no named net holds has no entry.
std::unordered_map<NetId, std::string> net_group_names(const Design& design,
                                                       const std::vector<std::vector<NetId>>& groups);

// One net as a text names it: its name from `names` in backquotes, else "net N".
std::string net_text(const std::unordered_map<NetId, std::string>& names, NetId net);

}  // namespace kestrin
