// A str path as the system's path on Windows, and back: its wide characters.
#include "binding.hpp"

namespace vyr::dgpy {

std::filesystem::path native_path(PyObject* path) {
    wchar_t* wide = PyUnicode_AsWideCharString(path, nullptr);
    if (!wide) throw py::Error();
    std::filesystem::path out(wide);
    PyMem_Free(wide);
    return out;
}

Owned path_object(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return checked(PyUnicode_FromWideChar(wide.data(), static_cast<Py_ssize_t>(wide.size())));
}

}  // namespace vyr::dgpy
