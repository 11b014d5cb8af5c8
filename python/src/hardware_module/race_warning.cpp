// The construction warning about flip-flops that the cell order lets sample a value written in
// the same pass.
#include <string>

#include "hardware_module/hardware_module.h"

namespace kestrin::py {

void warn_sampling_races(const Design& design) {
    const SamplingRaces races = find_sampling_races(design);
    if (races.count == 0) return;
    const std::string text = sampling_race_warning(design, races);
    // With warnings turned into errors the warning is raised instead; the constructor then ends
    // with it, and the Design under construction is released on the way out.
    warn(PyExc_RuntimeWarning, text);
}

}  // namespace kestrin::py
