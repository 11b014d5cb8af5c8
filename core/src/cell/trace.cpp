// The parsing trace and the other lines that building cells writes to standard output.
//
// Every line goes straight to file descriptor 1 with write(2), one call per line, so that it
// appears at once and in order with whatever else the process writes there, and never passes
// through the Python interpreter's own output objects.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cell/cell.h"
#include "unicode/unicode.h"

namespace kestrin {

bool tracing_enabled() {
    // Read again at every call: a change of the environment between two designs takes effect.
    const char* value = std::getenv("KESTRIN_DEBUG");
    return value != nullptr && is_valid_utf8(value);
}

void write_stdout_line(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or broken standard output loses the line; building goes on
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// "Parsing connections: " and the map in its multi-line form: "{}" when empty, else one line
// per port ("    \"A\": [" or "    \"B\": [],"), one line per net id ("        5,"), a closing
// "    ]," per non-empty port and a final "}".
void trace_connections(const ConnectionMap& connections) {
    if (!tracing_enabled()) return;
    if (connections.empty()) {
        write_stdout_line("Parsing connections: {}");
        return;
    }
    write_stdout_line("Parsing connections: {");
    for (const auto& [port, nets] : connections) {
        std::string head = "    " + debug_text(port) + ": ";
        if (nets.empty()) {
            write_stdout_line(head + "[],");
            continue;
        }
        write_stdout_line(head + "[");
        for (NetId net : nets) write_stdout_line("        " + std::to_string(net) + ",");
        write_stdout_line("    ],");
    }
    write_stdout_line("}");
}

}  // namespace kestrin
