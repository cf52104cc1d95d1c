// The parts of the vyr_desk_guard binding: its calls into the runtime, the
// conversions between the runtime's objects and the core's, and the module
// functions that the set-up (module.cpp) defines.
//
// Text rules (case folding, whitespace, regular expressions, path joining and
// expansion) are the runtime's own: the binding calls the `re` and `os`
// modules and str methods rather than repeating them in C++. Widgets come and
// go as widget handles; None means no window.
//
// A failed call into the runtime throws py::Error; each function that the
// runtime calls turns what was thrown back into a raised exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QString>

#include <filesystem>
#include <initializer_list>

#include "vyr/desk_guard/texts.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_ref.hpp"

class QWidget;

namespace vyr::dgpy {

namespace dg = vyr::desk_guard;
namespace texts = vyr::desk_guard::texts;
namespace py = vyr::py;
using Owned = py::Ref;
using py::checked;

inline constexpr const char* kTrace = texts::kTraceCategory;

// ---- Calls into the runtime (runtime.cpp) --------------------------------

// A name of the module's globals, looked up at the time of use.
Owned module_global(PyObject* module, const char* name);

Owned to_py(const QString& text);
// TypeError for anything but a str.
QString from_py(PyObject* text);
Owned str(const char* utf8);
bool truth(PyObject* obj);

// obj.<method>(*args) for str methods and the like.
Owned call_method(PyObject* obj, const char* method, PyObject* a = nullptr, PyObject* b = nullptr);

// Calls the module's function `name` (as it is bound now) with `args`.
void call_global(PyObject* module, const char* name, std::initializer_list<PyObject*> args);

// re.sub(pattern, repl, text) through the module's `re`.
Owned re_sub(PyObject* module, const char* pattern, const char* repl, PyObject* text);

// os.environ.get(name): None when unset.
Owned environ_get(PyObject* module, const char* name);

// os.path.<fn>(*args).
Owned os_path_call(PyObject* module, const char* fn, PyObject* a, PyObject* b = nullptr);

// The per-user folder `folder` as the runtime names it: os.path.join(base,
// name), the base being the environment variable's value when it is true,
// else os.path.expanduser(fallback).
Owned user_folder(PyObject* module, const texts::UserFolder& folder);

// A str path as the system's path (platform code: python/<platform>/).
std::filesystem::path native_path(PyObject* path);

// `obj` must be a widget handle (or None when `allow_none`).
void check_widget_arg(PyObject* obj, const char* what, bool allow_none);
[[noreturn]] void widget_gone();
// The live widget behind a handle; RuntimeError for a widget that no longer
// exists.
QWidget* live_widget(PyObject* handle);
void require_widget_application();

// ---- Module functions ----------------------------------------------------

// A module function of one argument, given by position or as `keyword`:
// parses it by `format` ("O:<name>", or "|O:<name>" when it may be left out
// and then is None) and returns body(argument) for the runtime.
template <typename Body>
PyObject* with_one_argument(PyObject* args, PyObject* kwargs, const char* format, const char* keyword, Body&& body) {
    const char* kwlist[] = {keyword, nullptr};
    PyObject* arg = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kwlist), &arg)) return nullptr;
    return py::entry([&] { return body(arg); });
}

// exception_hook.cpp
PyObject* dg_excepthook(PyObject* module, PyObject* args, PyObject* kwargs);

// single_instance.cpp
PyObject* dg_activate_window(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* dg_ensure_single_instance(PyObject* module, PyObject* args, PyObject* kwargs);
// The internal types of the stand-ins kept in the single-instance record.
void make_instance_types(PyObject* module);
// The record of the single-instance channel, empty: not locked, no key, no
// lock file, no server, no window.
Owned empty_instance_record();
// The module whose activation function the local server's batches call,
// once its set-up has completed.
void serve_activations_for(PyObject* module);

// window_helpers.cpp
PyObject* dg_wrap_widget_in_scroll(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* dg_clean_text(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* dg_sanitize_ui_tree(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* dg_attach_resolution_guard(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace vyr::dgpy
