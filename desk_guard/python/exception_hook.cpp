// The global exception hook: the report of each uncaught exception appended
// to the runtime log. The report, the file's text layer and the path's
// joining are the runtime's; the file is opened by the core.
#include "binding.hpp"

#include <cerrno>
#include <optional>

#include "vyr/desk_guard/runtime_log.hpp"

namespace vyr::dgpy {

namespace {

// The report of one exception as the runtime formats a traceback, with one
// empty line after it.
Owned traceback_entry(PyObject* exc_type, PyObject* exc_value, PyObject* exc_tb) {
    Owned traceback = checked(PyImport_ImportModule("traceback"));
    Owned format = checked(PyObject_GetAttrString(traceback.get(), "format_exception"));
    Owned pieces = checked(PyObject_CallFunctionObjArgs(format.get(), exc_type, exc_value, exc_tb, nullptr));
    Owned text = checked(PyUnicode_Join(str("").get(), pieces.get()));
    return checked(PyUnicode_Concat(text.get(), str("\n").get()));
}

// The runtime log's path; its folder is made when missing, by the core
// without the GIL, as os.makedirs(folder, exist_ok=True) makes it (a failure
// is the runtime's OSError of its error number, with the folder).
Owned runtime_log_path(PyObject* module) {
    Owned folder = user_folder(module, texts::kRuntimeLogFolder);
    const std::filesystem::path native = native_path(folder.get());
    int error;
    {
        py::GilRelease nogil;
        error = dg::make_log_folder(native);
    }
    if (error != 0) {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, folder.get());
        throw py::Error();
    }
    return os_path_call(module, "join", folder.get(), str(texts::kRuntimeLogFile).get());
}

// The opener that io.open calls with (path, flags) for the runtime log: the
// file is opened for appending by the core, whatever the flags say, and only
// when it is a regular file; its descriptor is returned.
PyObject* runtime_log_opener(PyObject*, PyObject* args) {
    PyObject* path;
    int flags;
    if (!PyArg_ParseTuple(args, "Ui:runtime_log_opener", &path, &flags)) return nullptr;
    return py::entry([&] {
        dg::OpenedLog log;
        const std::filesystem::path native = native_path(path);
        {
            py::GilRelease nogil;
            log = dg::open_log_for_append(native);
        }
        if (log.fd < 0) {
            // The runtime's OSError of the error number, with the subclass it
            // stands for.
            errno = log.error;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
            throw py::Error();
        }
        return checked(PyLong_FromLong(log.fd));
    });
}

PyMethodDef runtime_log_opener_def = {"runtime_log_opener", runtime_log_opener, METH_VARARGS, nullptr};

// Appends the report of one exception to the runtime log, in one write; the
// file is closed on every path, and a failed close carries the failed write.
void append_runtime_log(PyObject* module, PyObject* exc_type, PyObject* exc_value, PyObject* exc_tb) {
    // The entry is made before any folder or file is touched.
    Owned entry = traceback_entry(exc_type, exc_value, exc_tb);
    Owned path = runtime_log_path(module);
    Owned open = checked(PyObject_GetAttrString(checked(PyImport_ImportModule("io")).get(), "open"));
    Owned open_args = checked(PyTuple_Pack(2, path.get(), str("a").get()));
    Owned open_kwargs = checked(PyDict_New());
    py::check(PyDict_SetItemString(open_kwargs.get(), "encoding", str("utf-8").get()));
    Owned opener = checked(PyCFunction_NewEx(&runtime_log_opener_def, nullptr, nullptr));
    py::check(PyDict_SetItemString(open_kwargs.get(), "opener", opener.get()));
    Owned file = checked(PyObject_Call(open.get(), open_args.get(), open_kwargs.get()));

    std::optional<py::Error> write_error;
    try {
        call_method(file.get(), "write", entry.get());
    } catch (const py::Error& e) {
        write_error.emplace(e);
    }
    try {
        call_method(file.get(), "close");
    } catch (const py::Error& close_error) {
        if (write_error) PyException_SetContext(close_error.value(), Py_NewRef(write_error->value()));
        throw;
    }
    if (write_error) throw py::Error(*write_error);
}

}  // namespace

PyObject* dg_excepthook(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"exc_type", "exc_value", "exc_tb", nullptr};
    PyObject *exc_type, *exc_value, *exc_tb;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:_vyr_global_qt_excepthook", const_cast<char**>(kwlist),
                                     &exc_type, &exc_value, &exc_tb))
        return nullptr;
    return py::entry([&] {
        // Failures of its own are dropped; only an exit request or an
        // interrupt raised meanwhile leaves the hook.
        py::contain(kTrace, "runtime log", [&] { append_runtime_log(module, exc_type, exc_value, exc_tb); });
        return Owned::borrow(Py_None);
    });
}

}  // namespace vyr::dgpy
