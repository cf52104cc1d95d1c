// A str path as the system's path on Windows: its wide characters.
#include "binding.hpp"

namespace vyr::dgpy {

std::filesystem::path native_path(PyObject* path) {
    wchar_t* wide = PyUnicode_AsWideCharString(path, nullptr);
    if (!wide) throw py::Error();
    std::filesystem::path out(wide);
    PyMem_Free(wide);
    return out;
}

}  // namespace vyr::dgpy
