// One binding source per area; the module file only calls these.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

namespace quorvel::python {

void bind_types(pybind11::module_& m);
void bind_estimators(pybind11::module_& m);
void bind_simulation(pybind11::module_& m);
void bind_diagnostics(pybind11::module_& m);
void bind_panel(pybind11::module_& m);
void bind_sarima(pybind11::module_& m);

// Docstrings open with a newline, indent every line by 8 spaces (entry bodies, given here with a
// 4-space indent, by 12), keep 8 spaces on blank lines and close with a newline and 4 spaces.
inline std::string docstring(std::initializer_list<const char*> lines) {
    std::string text = "\n";
    for (const char* line : lines) {
        text += "        ";
        text += line;
        text += '\n';
    }
    return text + "    ";
}

}  // namespace quorvel::python
