// What the files of the engine module share: the objects the module keeps,
// the calls into the engine core and the texts that cross to the runtime.
//
// A failed call into the runtime throws py::Error; each function that the
// runtime calls turns what was thrown back into a raised exception.
#pragma once

#include <Python.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "vyr/engine/engine.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_ref.hpp"

namespace vyr::engine_binding {

inline constexpr const char* kTrace = "vyr.engine";

// Objects kept for the life of the process: the module is set up once per
// process and never unloaded, so none of them is ever released. The set-up
// fills them before it defines anything that reads them.
struct ModuleObjects {
    PyObject* module = nullptr;     // the engine module
    PyObject* path_type = nullptr;  // pathlib.Path
};
extern ModuleObjects module_objects;

// The running system's platform layer, one for the process.
std::shared_ptr<vyr::engine::Platform> system_platform();

// Raises the runtime's counterpart of a failed system call: OSError with the
// errno, its text and the file when the call named one.
[[noreturn]] void raise_system_error(const vyr::engine::SystemError& e);

// Runs `f` on the engine core without the GIL; a failure of the core comes
// back as the runtime's error: OSError for a failed system call on a file,
// MemoryError, else RuntimeError with the failure's text.
template <typename F>
void core_call(F&& f) {
    try {
        py::GilRelease nogil;
        f();
    } catch (const vyr::engine::SystemError& e) {
        raise_system_error(e);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        throw py::Error();
    } catch (const std::exception& e) {
        py::raise(PyExc_RuntimeError, e.what());
    }
}

// UTF-8 of a text, undecodable bytes kept as escapes (an escape of a byte
// only; any other surrogate fails with UnicodeEncodeError).
std::string utf8_strict(PyObject* text);

// Defines the records on the module, in their published order.
void define_records(PyObject* module);
// Defines SystemMonitorEngine on the module.
void define_engine_type(PyObject* module);

// The engine's static calls on one process (process_calls.cpp), for the
// engine type's method table: terminate_process and _read_proc_swap_and_io.
PyObject* terminate_process(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* read_proc_swap_and_io(PyObject* cls, PyObject* args, PyObject* kwargs);

}  // namespace vyr::engine_binding

// A function that takes keywords, as a method table holds it.
#define VYR_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))
