// The engine's calls on one process, which need no engine object:
// terminate_process, with the process id and the expected name as the
// runtime's objects give them, and _read_proc_swap_and_io.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "binding.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_records.hpp"
#include "vyr/py_ref.hpp"
#include "vyr/trace.hpp"

namespace vyr::engine_binding {

namespace core = vyr::engine;
using Ref = py::Ref;

namespace {

// What the process id argument of terminate_process comes to, as the system
// library's Process(pid) takes it.
struct PidArgument {
    bool call_engine = false;  // false: `message` is the whole answer
    long long pid = 0;         // saturated at the ends of the range
    std::string text;          // the id as the caller wrote it
    Ref message;
};

// The integer value of `obj` when its text is the decimal of that value (an
// integer, or an object whose __index__ agrees with its text); else none. True
// and 5.0 are not: their texts name no process.
Ref pid_index(PyObject* obj, PyObject* shown) {
    if (PyLong_CheckExact(obj)) return Ref::borrow(obj);
    if (!PyIndex_Check(obj)) return {};
    Ref index;
    // An __index__ that fails makes the value no process id.
    py::contain(kTrace, "process id argument", [&] {
        Ref candidate = py::checked(PyNumber_Index(obj));
        Ref decimal = py::checked(PyObject_Str(candidate.get()));
        if (PyUnicode_Compare(decimal.get(), shown) == 0) index = std::move(candidate);
        if (PyErr_Occurred()) throw py::Error();
    });
    return index;
}

PidArgument read_pid_argument(PyObject* obj) {
    PidArgument out;
    // None is the calling process.
    if (obj == Py_None) {
        out.call_engine = true;
        out.pid = getpid();
        out.text = "None";
        return out;
    }
    Ref zero = py::checked(PyLong_FromLong(0));
    Ref blank = py::checked(PyUnicode_FromString(""));
    Ref shown = py::checked(PyObject_Format(obj, blank.get()));  // as a message writes it

    // The library compares the value with 0 first; a value that cannot be
    // compared ends in that error's own text.
    int negative = 0;
    try {
        negative = py::check(PyObject_RichCompareBool(obj, zero.get(), Py_LT));
    } catch (py::Error& e) {
        if (!e.ordinary()) throw;
        out.message = py::checked(PyUnicode_FromFormat("Hata: %S", e.value()));
        return out;
    }
    Ref index = pid_index(obj, shown.get());
    out.text = utf8_strict(shown.get());
    if (index) {
        int overflow = 0;
        out.pid = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (out.pid == -1 && PyErr_Occurred()) throw py::Error();
        if (overflow) out.pid = overflow < 0 ? LLONG_MIN : LLONG_MAX;
        out.call_engine = true;
        return out;
    }
    if (negative) {
        out.message = py::checked(PyUnicode_FromFormat("Hata: pid must be a positive integer (got %S)", obj));
        return out;
    }
    // No process answers to it: it goes in as an id beyond the range.
    out.call_engine = true;
    out.pid = LLONG_MAX;
    return out;
}

// The name the caller expects the process to have; a text that UTF-8 cannot
// carry is a name no process can carry.
core::ExpectedName expected_name_of(PyObject* expected) {
    if (expected == Py_None) return {};
    if (!PyUnicode_Check(expected)) py::raise(PyExc_TypeError, "expected_name must be a text or None");
    try {
        return utf8_strict(expected);
    } catch (const py::Error& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        return core::ExpectedName::no_process();
    }
}

}  // namespace

PyObject* terminate_process(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* pid_obj;
    PyObject* force_obj = Py_False;
    PyObject* expected = Py_None;
    static const char* kwlist[] = {"pid", "force", "expected_name", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$O:terminate_process", const_cast<char**>(kwlist), &pid_obj,
                                     &force_obj, &expected))
        return nullptr;
    return py::entry([&] {
        const core::ExpectedName expected_name = expected_name_of(expected);
        const PidArgument pid = read_pid_argument(pid_obj);
        if (!pid.call_engine) return py::checked(PyTuple_Pack(2, Py_False, pid.message.get()));
        // The truth of `force` is asked once the process is open and its name
        // read; a truth test that fails ends the call like a failed signal.
        auto force = [force_obj] {
            py::GilScope gil;
            return py::check(PyObject_IsTrue(force_obj)) != 0;
        };
        core::TerminateResult result;
        auto platform = system_platform();
        try {
            py::GilRelease nogil;
            result = core::Engine::terminate_process(*platform, pid.pid, force, expected_name, pid.text);
        } catch (const py::Error& e) {
            if (!e.ordinary()) throw;
            Ref message = py::checked(PyUnicode_FromFormat("Hata: %S", e.value()));
            return py::checked(PyTuple_Pack(2, Py_False, message.get()));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& ex) {
            // The caller shows the failure as the answer's message.
            result.ok = false;
            result.message = std::string("Hata: ") + ex.what();
        }
        Ref message = py::system_text(result.message);
        return py::checked(Py_BuildValue("(OO)", result.ok ? Py_True : Py_False, message.get()));
    });
}

namespace {

// The process whose files "/proc/" + format(obj) + "/..." name: the id when
// that text is the plain decimal of one (an int, or any object written so),
// else none (5.0, None, "abc", an id beyond the kernel's range); a text that
// cannot be made names no process either.
std::optional<long long> proc_dir_pid(PyObject* obj) {
    std::optional<long long> pid;
    py::contain(kTrace, "process id argument", [&] {
        Ref blank = py::checked(PyUnicode_FromString(""));
        Ref shown = py::checked(PyObject_Format(obj, blank.get()));
        Py_ssize_t n = 0;
        const char* text = PyUnicode_AsUTF8AndSize(shown.get(), &n);
        if (!text) throw py::Error();
        const std::string_view digits(text, static_cast<std::size_t>(n));
        if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) return;
        long long value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return;
            value = value * 10 + (c - '0');
        }
        if (value <= INT_MAX) pid = value;
    });
    return pid;
}

}  // namespace

PyObject* read_proc_swap_and_io(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* pid_obj = nullptr;
    static const char* kwlist[] = {"pid", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_read_proc_swap_and_io", const_cast<char**>(kwlist), &pid_obj))
        return nullptr;
    return py::entry([&] {
        core::SwapAndIo r;
        // An argument that names no process reads nothing: its figures are zero.
        const std::optional<long long> pid = proc_dir_pid(pid_obj);
        if (!pid) return py::checked(Py_BuildValue("(dL)", r.swap_mb, r.total_io_bytes));
        auto platform = system_platform();
        try {
            py::GilRelease nogil;
            r = core::Engine::read_proc_swap_and_io(*platform, *pid);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            // The read never fails for its caller: its figures stay at zero.
            r = core::SwapAndIo{};
            vyr::trace::report(kTrace, "per-process swap and io read", e.what());
        }
        return py::checked(Py_BuildValue("(dL)", r.swap_mb, r.total_io_bytes));
    });
}

}  // namespace vyr::engine_binding
