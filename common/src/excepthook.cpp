/*
 * Passes a pending Python exception to sys.excepthook, or prints it on standard error when there
 * is no hook or the hook fails. report_to_excepthook holds the GIL, rethrows the C++ exception for
 * raise_current_exception, then reports whatever that left raised.
 */
#include "vyr/excepthook.hpp"

#include "vyr/py_error.hpp"
#include "vyr/py_ref.hpp"

namespace vyr::py {

void report_raised_to_excepthook() noexcept {
    // Takes the raised exception and clears the error indicator; with none set there is nothing to
    // report.
    PyObject* exc = PyErr_GetRaisedException();
    if (!exc) return;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
    PyObject* tb = PyException_GetTraceback(exc);
    PyObject* hook = PySys_GetObject("excepthook");  // borrowed
    if (hook && hook != Py_None) {
        // Called as excepthook(type, value, traceback), with None standing in for a missing
        // traceback.
        PyObject* r = PyObject_CallFunctionObjArgs(hook, type, exc, tb ? tb : Py_None, nullptr);
        if (r) {
            Py_DECREF(r);
        } else {
            // The hook itself failed: show both errors on standard error.
            PyObject* hook_error = PyErr_GetRaisedException();
            if (hook_error) {
                PyErr_DisplayException(hook_error);
                Py_DECREF(hook_error);
            }
            PyErr_DisplayException(exc);
        }
    } else {
        PyErr_DisplayException(exc);
    }
    // PyException_GetTraceback returns a new reference, so it is released here.
    Py_XDECREF(tb);
    Py_DECREF(exc);
}

void report_to_excepthook(std::exception_ptr error) noexcept {
    GilScope gil;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        raise_current_exception();
    }
    report_raised_to_excepthook();
}

}  // namespace vyr::py
