// The construction warnings about the cell order: flip-flops that can sample a value written in
// the same pass, and clock, reset or load nets that can change more than once in a pass.
#include <string>

#include "hardware_module/hardware_module.h"

namespace kestrin::py {

void warn_about_cell_order(const Design& design) {
    // The check polls for Ctrl-C as the settle loop does: a pending KeyboardInterrupt ends it,
    // and the construction with it.
    const OrderFindings found = check_cell_order(design, check_signals);
    // With warnings turned into errors a warning is raised instead; the constructor then ends
    // with it, and the Design under construction is released on the way out.
    for (const std::string& text : {sampling_race_warning(design, found.races), glitching_net_warning(design, found.glitches)}) {
        if (!text.empty()) warn(PyExc_RuntimeWarning, text);
    }
}

}  // namespace kestrin::py
