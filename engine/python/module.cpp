// engine: the metrics engine as the runtime sees it.
//
// The records are the runtime's own dataclasses, made from the records'
// field tables; the settings store (settings_manager.cpp) keeps a real dict
// and reads and writes its file with the runtime's json module; the engine
// object (engine_type.cpp) wraps the C++ core and lets go of the GIL while
// it reads the system. This file sets the module up and holds what its
// other files share (binding.hpp).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <memory>
#include <string>

#include "binding.hpp"
#include "settings_manager.hpp"
#include "vyr/module_init.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_ref.hpp"

namespace vyr::engine_binding {

namespace core = vyr::engine;
using Ref = py::Ref;

ModuleObjects module_objects;

std::shared_ptr<core::Platform> system_platform() {
    static auto platform = core::make_system_platform();
    return platform;
}

void raise_system_error(const core::SystemError& e) {
    if (e.filename().empty()) py::raise(PyExc_RuntimeError, e.what());
    const char* desc = strerrordesc_np(e.error_number());
    Ref file = py::checked(PyUnicode_DecodeFSDefault(e.filename().c_str()));
    Ref exc = py::checked(PyObject_CallFunction(PyExc_OSError, "isO", e.error_number(),
                                                desc ? desc : "Unknown error", file.get()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    throw py::Error();
}

std::string utf8_strict(PyObject* text) {
    Ref b = py::checked(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
    return std::string(PyBytes_AS_STRING(b.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.get())));
}

namespace {

Ref join(PyObject* path, const char* part) {
    Ref p = py::checked(PyUnicode_FromString(part));
    return py::checked(PyNumber_TrueDivide(path, p.get()));
}

// The runtime facilities the engine uses: pathlib for the module's paths.
void load_runtime_facilities() {
    Ref pathlib = py::checked(PyImport_ImportModule("pathlib"));
    module_objects.path_type = py::checked(PyObject_GetAttrString(pathlib.get(), "Path")).release();
}

// APP_DIR (the folder of the module's real file, links resolved), ASSETS_DIR
// beside it, and the settings folder and file under the user's home.
void define_paths(PyObject* module) {
    Ref file = py::checked(PyObject_GetAttrString(module, "__file__"));
    Ref file_path = py::checked(PyObject_CallOneArg(module_objects.path_type, file.get()));
    Ref resolved = py::checked(PyObject_CallMethod(file_path.get(), "resolve", nullptr));
    Ref app_dir = py::checked(PyObject_GetAttrString(resolved.get(), "parent"));
    py::check(PyModule_AddObjectRef(module, "APP_DIR", app_dir.get()));
    py::check(PyModule_AddObjectRef(module, "ASSETS_DIR", join(app_dir.get(), "assets").get()));
    Ref home = py::checked(PyObject_CallMethod(module_objects.path_type, "home", nullptr));
    Ref config_dir = join(join(home.get(), ".config").get(), "vyr-linux-monitor");
    py::check(PyModule_AddObjectRef(module, "CONFIG_DIR", config_dir.get()));
    py::check(PyModule_AddObjectRef(module, "SETTINGS_FILE", join(config_dir.get(), "settings.json").get()));
}

// Loading the module defines its names in their published order: the paths,
// the records, the settings store, the engine. It opens no file and takes no
// measurement.
int engine_body(PyObject* module) {
    return py::entry_status([&] {
        module_objects.module = Py_NewRef(module);
        load_runtime_facilities();
        define_paths(module);
        define_records(module);
        define_settings_manager(module);
        define_engine_type(module);
    });
}

}  // namespace

}  // namespace vyr::engine_binding

VYR_MULTI_PHASE_MODULE(engine, vyr::engine_binding::engine_body, nullptr)
