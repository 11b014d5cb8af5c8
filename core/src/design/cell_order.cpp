#include "design/design.h"
#include "unicode/unicode.h"

namespace kestrin {

CellOrder parse_cell_order(std::string_view text) {
    CellOrder order;
    std::vector<std::string>* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        start = next;
        // A carriage return before the line feed belongs to the line ending; trimming removes it.
        line = trim_whitespace(line);
        if (line.size() >= 7 && line.substr(0, 7) == "module ") {
            std::string_view rest = line.substr(7);
            size_t dollar = rest.find('$');
            std::string name(dollar == std::string_view::npos ? rest : rest.substr(dollar + 1));
            // A module listed again starts its list afresh.
            current = &order[name];
            current->clear();
            continue;
        }
        if (!current) continue;
        if (line.size() >= 5 && line.substr(0, 5) == "cell ") current->emplace_back(line.substr(5));
    }
    return order;
}

}  // namespace kestrin
