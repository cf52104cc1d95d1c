// A str path as the system's path on POSIX systems: the runtime's file system
// encoding (surrogate escapes give back the original bytes).
#include "binding.hpp"

#include <string>

namespace vyr::dgpy {

std::filesystem::path native_path(PyObject* path) {
    Owned bytes = checked(PyUnicode_EncodeFSDefault(path));
    return std::filesystem::path(
        std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))));
}

}  // namespace vyr::dgpy
