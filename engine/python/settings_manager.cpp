// SettingsManager as the runtime sees it: a class whose methods are
// functions of this file, its DEFAULT_SETTINGS made from the shared defaults
// table, its file read and written through the engine core's file steps.
#define PY_SSIZE_T_CLEAN
#include "settings_manager.hpp"

#include <cerrno>
#include <string>
#include <variant>

#include "vyr/engine/settings_file.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_ref.hpp"
#include "vyr/settings_defaults.hpp"
#include "vyr/trace.hpp"

namespace vyr::engine_binding {

namespace {

namespace core = vyr::engine;
namespace py = vyr::py;
using Ref = py::Ref;

constexpr const char* kTrace = "vyr.engine";

// Objects kept for the life of the process, as the module that holds them:
// it is set up once per process and never unloaded.
struct Runtime {
    PyObject* module = nullptr;
    PyObject* json_dumps = nullptr;
    PyObject* json_loads = nullptr;
    PyObject* path_type = nullptr;
} G;

// A function that takes keywords, as the method table holds it.
#define VYR_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

// True while the settings file holds something the store cannot use (not
// JSON, not an object, too long, not a regular file): it is kept aside before
// the first write replaces it.
const char kBackupFlag[] = "_keep_unreadable_file";
// While the settings file could not be read for a cause of the moment (no
// descriptor or memory left, no permission, an I/O error): a dict of the
// values set since, which go over the file's once it is read. None otherwise.
const char kUnreadChanges[] = "_changes_before_read";

Ref module_path(const char* name) {
    Ref value = py::checked(PyObject_GetAttrString(G.module, name));
    return py::checked(PyObject_CallOneArg(G.path_type, value.get()));
}

// The file-system bytes of a module path such as SETTINGS_FILE.
std::string module_path_bytes(const char* name) {
    Ref file = module_path(name);
    Ref fs_path = py::checked(PyOS_FSPath(file.get()));
    Ref encoded = PyUnicode_Check(fs_path.get()) ? py::checked(PyUnicode_EncodeFSDefault(fs_path.get())) : fs_path;
    if (!PyBytes_Check(encoded.get())) py::raise(PyExc_TypeError, "a file-system path was expected");
    return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

// Parses the one argument `self` of a settings method.
PyObject* settings_self(PyObject* args, PyObject* kwargs, const char* format) {
    PyObject* self = nullptr;
    static const char* kwlist[] = {"self", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kwlist), &self)) throw py::Error();
    return self;
}

PyObject* settings_init(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:__init__");
        Ref defaults = py::checked(PyObject_GetAttrString(self, "DEFAULT_SETTINGS"));
        Ref data = py::checked(PyDict_Check(defaults.get())
                                   ? PyDict_Copy(defaults.get())
                                   : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), defaults.get()));
        py::check(PyObject_SetAttrString(self, "data", data.get()));
        py::check(PyObject_SetAttrString(self, kBackupFlag, Py_False));
        py::check(PyObject_SetAttrString(self, kUnreadChanges, Py_None));
        py::checked(PyObject_CallMethod(self, "load", nullptr));
        return Ref::borrow(Py_None);
    });
}

// The attribute `name` of `self`, or None where it has none.
Ref optional_attr(PyObject* self, const char* name) {
    PyObject* value = PyObject_GetAttrString(self, name);
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        return Ref::borrow(Py_None);
    }
    return py::checked(value);
}

// What reading the settings file found.
enum class FileRead {
    absent,    // no file: the defaults stand
    usable,    // a JSON object
    unusable,  // a content the store cannot use; reading it again gives the same
    not_now,   // not read, for a cause of the moment
};

// Reads the settings file into `raw`, setting `found` as soon as it is known.
// A file that could not be read is traced here, without an exception: no
// descriptor may be left to spare. A failure to decode or parse the bytes
// raises, with `found` left at FileRead::not_now only for a lack of memory.
void read_settings_file(FileRead& found, Ref& raw) {
    // Read only as a regular file, never waiting on a FIFO or a device.
    const std::string target = module_path_bytes("SETTINGS_FILE");
    std::string bytes;
    int err;
    {
        py::GilRelease nogil;
        err = core::files::read_regular_file(target, bytes);
    }
    // A name that leads to no file, or to links without end, is no file.
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
        found = FileRead::absent;
        return;
    }
    if (err != 0) {
        found = core::files::content_unusable(err) ? FileRead::unusable : FileRead::not_now;
        vyr::trace::report(kTrace, "settings file read", vyr::trace::errno_cause(err));
        return;
    }
    try {
        Ref content = py::checked(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
        Ref parsed = py::checked(PyObject_CallOneArg(G.json_loads, content.get()));
        found = PyDict_Check(parsed.get()) ? FileRead::usable : FileRead::unusable;
        raw = std::move(parsed);
    } catch (const py::Error& error) {
        // The bytes were read whole: what fails now is their text, except
        // for the memory that the runtime may lack at the moment.
        if (!error.matches(PyExc_MemoryError)) found = FileRead::unusable;
        throw;
    }
}

// Puts the file's object `raw` into `data` as a read at the start would
// have: the file's values over the defaults, and over them the values set
// while the file could not be read (`changes`), in the order that start and
// those sets would have given.
void merge_settings(PyObject* self, PyObject* data, PyObject* raw, PyObject* changes) {
    if (changes == Py_None || PyObject_Length(changes) == 0) {
        py::checked(PyObject_CallMethod(data, "update", "O", raw));
        return;
    }
    Ref defaults = py::checked(PyObject_GetAttrString(self, "DEFAULT_SETTINGS"));
    Ref merged = py::checked(PyDict_New());
    Ref keys = py::checked(PySequence_List(data));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        // A key that a set added goes where the file and the later sets put it.
        if (py::check(PySequence_Contains(defaults.get(), key)) || !py::check(PySequence_Contains(changes, key)))
            py::check(PyDict_SetItem(merged.get(), key, py::checked(PyObject_GetItem(data, key)).get()));
    }
    py::check(PyDict_Update(merged.get(), raw));
    py::check(PyDict_Merge(merged.get(), changes, 1));
    py::checked(PyObject_CallMethod(data, "clear", nullptr));
    py::checked(PyObject_CallMethod(data, "update", "O", merged.get()));
}

// Reads the settings file into `data` and notes what it found: a file that
// cannot be used waits to be kept aside; one that could not be read now is
// read again before the next get or write. Returns what it found.
FileRead take_settings_file(PyObject* self, PyObject* data) {
    FileRead found = FileRead::not_now;
    Ref changes = optional_attr(self, kUnreadChanges);
    py::contain(kTrace, "settings file read", [&] {
        Ref raw;
        read_settings_file(found, raw);
        if (found != FileRead::usable) return;
        found = FileRead::not_now;  // until its values are in `data`
        merge_settings(self, data, raw.get(), changes.get());
        found = FileRead::usable;
    });
    py::check(PyObject_SetAttrString(self, kBackupFlag, found == FileRead::unusable ? Py_True : Py_False));
    if (found != FileRead::not_now) {
        py::check(PyObject_SetAttrString(self, kUnreadChanges, Py_None));
    } else if (changes.get() == Py_None) {
        Ref none_yet = py::checked(PyDict_New());
        py::check(PyObject_SetAttrString(self, kUnreadChanges, none_yet.get()));
    }
    return found;
}

// Whether the settings file is still to be read (a read failed for a cause
// of the moment).
bool file_unread(PyObject* self) { return optional_attr(self, kUnreadChanges).get() != Py_None; }

// Reads the file again when it could not be read before; returns whether it
// is read now (or there is none).
bool read_again(PyObject* self) {
    bool unread = true;
    py::contain(kTrace, "settings file read", [&] {
        if (file_unread(self)) {
            Ref data = py::checked(PyObject_GetAttrString(self, "data"));
            take_settings_file(self, data.get());
        }
        unread = file_unread(self);
    });
    return !unread;
}

PyObject* settings_load(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:load");
        Ref data = py::checked(PyObject_GetAttrString(self, "data"));
        // A file that cannot be read or parsed leaves the defaults in place.
        take_settings_file(self, data.get());
        return data;
    });
}

// The settings as the file's text: json with an indent of 2, non-ASCII
// characters as themselves (and Windows line ends on Windows), in UTF-8.
std::string settings_payload(PyObject* self) {
    Ref data = py::checked(PyObject_GetAttrString(self, "data"));
    Ref dump_args = py::checked(PyTuple_Pack(1, data.get()));
    Ref dump_kw = py::checked(Py_BuildValue("{sisO}", "indent", 2, "ensure_ascii", Py_False));
    Ref text_obj = py::checked(PyObject_Call(G.json_dumps, dump_args.get(), dump_kw.get()));
#ifdef _WIN32
    text_obj = py::checked(PyObject_CallMethod(text_obj.get(), "replace", "ss", "\n", "\r\n"));
#endif
    Ref payload = py::checked(PyUnicode_AsUTF8String(text_obj.get()));
    return std::string(PyBytes_AS_STRING(payload.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(payload.get())));
}

// Whether an unreadable file waits to be kept aside before the next write.
bool backup_pending(PyObject* self) {
    bool pending = false;
    py::contain(kTrace, "settings backup flag", [&] {
        Ref flag = py::checked(PyObject_GetAttrString(self, kBackupFlag));
        pending = py::check(PyObject_IsTrue(flag.get())) == 1;
    });
    return pending;
}

// Keeps the unusable file aside and writes `bytes` to `target`, or, when it
// cannot be kept, writes over it only where a backup can never be made.
void replace_unusable_file(PyObject* self, const std::string& target, const std::string& bytes) {
    int kept = 0;
    int written = 0;
    bool write = true;
    {
        py::GilRelease nogil;
        kept = core::files::keep_as_backup(target, target + ".bak");
        // In a folder that takes no new file the settings are written over
        // it all the same, so as not to be lost on every run for the sake of
        // a backup; never through a link, nor after a failure of the moment.
        write = kept == 0 || core::files::may_write_without_backup(target, kept);
        if (write) written = core::files::replace_atomically(target, bytes);
    }
    if (kept != 0)
        vyr::trace::report(kTrace, "settings file backup",
                           (write ? "no backup kept of the unreadable file: "
                                  : "the unreadable file is neither kept aside nor written over: ") +
                               vyr::trace::errno_cause(kept));
    if (written != 0) vyr::trace::report(kTrace, "settings file write", vyr::trace::errno_cause(written));
    // The unreadable file is gone once it is kept aside or written over.
    if (kept == 0 || (write && written == 0)) py::check(PyObject_SetAttrString(self, kBackupFlag, Py_False));
}

void write_settings_file(PyObject* self) {
    // A file that could not be read yet is read before anything is written
    // over it; while it still cannot be, the values stay in memory.
    if (!read_again(self)) {
        vyr::trace::report(kTrace, "settings file write", "not written: the file could not be read");
        return;
    }
    Ref dir = module_path("CONFIG_DIR");
    Ref kw = py::checked(Py_BuildValue("{sOsO}", "parents", Py_True, "exist_ok", Py_True));
    Ref mkdir = py::checked(PyObject_GetAttrString(dir.get(), "mkdir"));
    Ref empty = py::checked(PyTuple_New(0));
    py::checked(PyObject_Call(mkdir.get(), empty.get(), kw.get()));

    const std::string bytes = settings_payload(self);
    const std::string target = module_path_bytes("SETTINGS_FILE");
    if (backup_pending(self)) {
        replace_unusable_file(self, target, bytes);
        return;
    }
    int written;
    {
        py::GilRelease nogil;
        written = core::files::replace_atomically(target, bytes);
    }
    if (written != 0) vyr::trace::report(kTrace, "settings file write", vyr::trace::errno_cause(written));
}

// Reads a file that could not be read yet, once it can be; values set
// meanwhile are then written at once, so that none is lost when the program
// ends before its next set.
void catch_up(PyObject* self) {
    Ref changes = optional_attr(self, kUnreadChanges);
    if (changes.get() == Py_None) return;  // read already
    const bool pending = PyDict_Check(changes.get()) && PyDict_GET_SIZE(changes.get()) > 0;
    if (read_again(self) && pending) py::checked(PyObject_CallMethod(self, "save", nullptr));
}

PyObject* settings_save(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:save");
        // The settings are kept in memory when the file cannot be written.
        py::contain(kTrace, "settings file write", [&] { write_settings_file(self); });
        return Ref::borrow(Py_None);
    });
}

PyObject* settings_get(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *self, *key, *fallback = Py_None;
    static const char* kwlist[] = {"self", "key", "default", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:get", const_cast<char**>(kwlist), &self, &key, &fallback))
        return nullptr;
    return py::entry([&] {
        catch_up(self);
        Ref data = py::checked(PyObject_GetAttrString(self, "data"));
        if (py::check(PySequence_Contains(data.get(), key))) return py::checked(PyObject_GetItem(data.get(), key));
        Ref defaults = py::checked(PyObject_GetAttrString(self, "DEFAULT_SETTINGS"));
        if (py::check(PySequence_Contains(defaults.get(), key)))
            return py::checked(PyObject_GetItem(defaults.get(), key));
        return Ref::borrow(fallback);
    });
}

PyObject* settings_set(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *self, *key, *value;
    static const char* kwlist[] = {"self", "key", "value", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:set", const_cast<char**>(kwlist), &self, &key, &value))
        return nullptr;
    return py::entry([&] {
        Ref data = py::checked(PyObject_GetAttrString(self, "data"));
        py::check(PyObject_SetItem(data.get(), key, value));
        // Noted to go over the file's values once the file can be read.
        Ref changes = optional_attr(self, kUnreadChanges);
        if (changes.get() != Py_None) py::check(PyObject_SetItem(changes.get(), key, value));
        py::checked(PyObject_CallMethod(self, "save", nullptr));
        return Ref::borrow(Py_None);
    });
}

PyMethodDef settings_methods[] = {
    {"__init__", VYR_METHOD(settings_init), METH_VARARGS | METH_KEYWORDS,
     "Starts from the defaults and takes over the settings file."},
    {"load", VYR_METHOD(settings_load), METH_VARARGS | METH_KEYWORDS,
     "Merges the settings file into data and returns data."},
    {"save", VYR_METHOD(settings_save), METH_VARARGS | METH_KEYWORDS, "Writes data to the settings file."},
    {"get", VYR_METHOD(settings_get), METH_VARARGS | METH_KEYWORDS,
     "The stored value, else the built-in default, else default."},
    {"set", VYR_METHOD(settings_set), METH_VARARGS | METH_KEYWORDS, "Stores the value and writes the settings file."},
};

Ref default_value(const vyr::settings::DefaultValue& value) {
    struct Visitor {
        Ref operator()(std::nullptr_t) const { return Ref::borrow(Py_None); }
        Ref operator()(bool b) const { return Ref::borrow(b ? Py_True : Py_False); }
        Ref operator()(long long i) const { return py::checked(PyLong_FromLongLong(i)); }
        Ref operator()(double d) const { return py::checked(PyFloat_FromDouble(d)); }
        Ref operator()(const char* s) const { return py::checked(PyUnicode_FromString(s)); }
    };
    return std::visit(Visitor{}, value);
}

Ref default_settings() {
    Ref defaults = py::checked(PyDict_New());
    for (const auto& entry : vyr::settings::kDefaults)
        py::check(PyDict_SetItemString(defaults.get(), entry.key, default_value(entry.value).get()));
    return defaults;
}

// SettingsManager: a class of the runtime whose methods are the functions
// above, so that a subclass or a test may replace any of them.
void define_class(PyObject* module) {
    Ref ns = py::checked(PyDict_New());
    Ref modname = py::checked(PyModule_GetNameObject(module));
    py::check(PyDict_SetItemString(ns.get(), "__module__", modname.get()));
    Ref qual = py::checked(PyUnicode_FromString("SettingsManager"));
    Ref doc = py::checked(PyUnicode_FromString("The user's settings: a flat map kept in the settings file."));
    py::check(PyDict_SetItemString(ns.get(), "__qualname__", qual.get()));
    py::check(PyDict_SetItemString(ns.get(), "__doc__", doc.get()));
    py::check(PyDict_SetItemString(ns.get(), "DEFAULT_SETTINGS", default_settings().get()));
    for (auto& def : settings_methods) {
        Ref fn = py::checked(PyCFunction_NewEx(&def, module, modname.get()));
        Ref method = py::checked(PyInstanceMethod_New(fn.get()));
        py::check(PyDict_SetItemString(ns.get(), def.ml_name, method.get()));
    }
    Ref cls = py::checked(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", "SettingsManager",
                                                reinterpret_cast<PyObject*>(&PyBaseObject_Type), ns.get()));
    py::check(PyModule_AddObjectRef(module, "SettingsManager", cls.get()));
}

}  // namespace

void define_settings_manager(PyObject* module) {
    Ref json = py::checked(PyImport_ImportModule("json"));
    Ref pathlib = py::checked(PyImport_ImportModule("pathlib"));
    G.json_dumps = py::checked(PyObject_GetAttrString(json.get(), "dumps")).release();
    G.json_loads = py::checked(PyObject_GetAttrString(json.get(), "loads")).release();
    G.path_type = py::checked(PyObject_GetAttrString(pathlib.get(), "Path")).release();
    G.module = Py_NewRef(module);
    define_class(module);
}

}  // namespace vyr::engine_binding
