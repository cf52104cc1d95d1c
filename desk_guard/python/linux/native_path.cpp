// A str path as the system's path on POSIX systems, and back: the runtime's
// file system encoding (surrogate escapes give back the original bytes).
#include "binding.hpp"

#include <string>

namespace vyr::dgpy {

std::filesystem::path native_path(PyObject* path) {
    Owned bytes = checked(PyUnicode_EncodeFSDefault(path));
    return std::filesystem::path(
        std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))));
}

Owned path_object(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    return checked(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

}  // namespace vyr::dgpy
