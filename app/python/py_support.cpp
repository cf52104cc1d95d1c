/*
 * Builds Python text from UTF-8 bytes, replacing invalid sequences instead of failing.
 */
#include "py_support.hpp"

namespace vyr::apppy {

PyRef text(const std::string& utf8) {
    return py::checked(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

}  // namespace vyr::apppy
