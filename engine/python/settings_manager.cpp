// SettingsManager as the runtime sees it: a class whose methods are
// functions of this file. The values live in the instance's dict `data`; the
// engine core's settings store decides when the file is read and written,
// and this file turns the values into the file's text and back with the
// runtime's json.
#define PY_SSIZE_T_CLEAN
#include "settings_manager.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding.hpp"
#include "vyr/engine/settings_store.hpp"
#include "vyr/home_identity.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_ref.hpp"
#include "vyr/settings_defaults.hpp"
#include "vyr/trace.hpp"

namespace vyr::engine_binding {

namespace {

namespace core = vyr::engine::settings;
namespace py = vyr::py;
using Ref = py::Ref;

// The runtime's json functions, kept for the life of the process as the
// module's other objects are (binding.hpp).
struct Json {
    PyObject* dumps = nullptr;
    PyObject* loads = nullptr;
} json;

// The instance's store of the engine core, in a capsule.
const char kStore[] = "_settings_store";

// A store and the lock that serialises the calls on it: the program sets
// values on a thread of its own while the GUI thread reads them. The lock is
// waited for without the GIL (a thread that holds it may be waiting for the
// GIL), and is the thread's own: set() calls save(), __init__() load().
struct Held {
    explicit Held(core::Files files) : store(std::move(files)) {}
    core::Store store;
    std::recursive_mutex lock;
};

// Holds the lock of a store for the life of the object.
class Serialised {
public:
    explicit Serialised(Held& held) : lock_(held.lock, std::defer_lock) {
        if (lock_.try_lock()) return;
        py::GilRelease nogil;
        lock_.lock();
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// The system's file steps, each without the GIL.
core::Files files_without_gil() {
    // Each step in the identity taken at its path (root's own, but in
    // another user's folders that user's), in the thread that takes it.
    const auto without_gil = [](auto step) {
        return [step](const std::string& path, auto&&... rest) {
            py::GilRelease nogil;
            const vyr::home_identity::Scope as_path_owner(path);
            if (as_path_owner.error()) return as_path_owner.error();
            return step(path, std::forward<decltype(rest)>(rest)...);
        };
    };
    const core::Files files = core::system_files();
    return {without_gil(files.read),          without_gil(files.inspect),
            without_gil(files.make_folders),  without_gil(files.replace),
            without_gil(files.replace_aside), without_gil(files.move_aside),
            without_gil(files.copy_aside)};
}

// The file-system bytes of a module path such as SETTINGS_FILE. The store
// looks them up at every use, so a caller that sets them elsewhere moves the file.
std::string module_path_bytes(const char* name) {
    Ref value = py::checked(PyObject_GetAttrString(module_objects.module, name));
    Ref path = py::checked(PyObject_CallOneArg(module_objects.path_type, value.get()));
    Ref fs_path = py::checked(PyOS_FSPath(path.get()));
    Ref encoded = PyUnicode_Check(fs_path.get()) ? py::checked(PyUnicode_EncodeFSDefault(fs_path.get())) : fs_path;
    if (!PyBytes_Check(encoded.get())) py::raise(PyExc_TypeError, "a file-system path was expected");
    return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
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

// The store of `self`, made at its first use.
Held& store_of(PyObject* self) {
    Ref held = optional_attr(self, kStore);
    if (PyCapsule_CheckExact(held.get())) {
        void* store = PyCapsule_GetPointer(held.get(), kStore);
        if (!store) throw py::Error();
        return *static_cast<Held*>(store);
    }
    auto store = std::make_unique<Held>(files_without_gil());
    Ref capsule = py::checked(PyCapsule_New(store.get(), kStore, [](PyObject* capsule) {
        delete static_cast<Held*>(PyCapsule_GetPointer(capsule, kStore));
    }));
    Held& made = *store.release();
    py::check(PyObject_SetAttrString(self, kStore, capsule.get()));
    return made;
}

// A key as the store keeps it among the keys set since the file was last
// read (Store::changed()): the UTF-8 text of a str key. A key of another type is not kept:
// the file holds text keys alone, so none of its values goes over such a key.
bool key_text(PyObject* key, std::string& text) {
    if (!PyUnicode_Check(key)) return false;
    Ref bytes = py::checked(PyUnicode_AsEncodedString(key, "utf-8", "surrogatepass"));
    text.assign(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

// The instance's values as the store sees them: the dict `data` over the
// class's DEFAULT_SETTINGS, written with json's indent of 2 and every
// character as itself.
class DictValues {
public:
    explicit DictValues(PyObject* self) : self_(self) {}

    core::Values values() {
        return {[this](std::string_view text, const std::vector<std::string>& changed) { return take(text, changed); },
                [this](std::string& text) { return encode(text); }};
    }

private:
    core::Taken take(std::string_view text, const std::vector<std::string>& changed) {
        core::Taken taken = core::Taken::not_now;
        py::contain(kTrace, "settings file read", [&] {
            Ref raw;
            try {
                const auto size = static_cast<Py_ssize_t>(text.size());
                Ref content = py::checked(PyUnicode_DecodeUTF8(text.data(), size, "strict"));
                raw = py::checked(PyObject_CallOneArg(json.loads, content.get()));
            } catch (const py::Error& error) {
                // The bytes were read whole: what fails now is their text,
                // except for the memory that the runtime may lack at the moment.
                if (!error.matches(PyExc_MemoryError)) taken = core::Taken::unusable;
                throw;
            }
            if (PyDict_Check(raw.get())) merge(raw.get(), changed);
            taken = PyDict_Check(raw.get()) ? core::Taken::object : core::Taken::unusable;
        });
        return taken;
    }

    bool encode(std::string& text) {
        return py::contain(kTrace, "settings file write", [&] {
            Ref data = py::checked(PyObject_GetAttrString(self_, "data"));
            Ref args = py::checked(PyTuple_Pack(1, data.get()));
            Ref kw = py::checked(Py_BuildValue("{sisO}", "indent", 2, "ensure_ascii", Py_False));
            Ref dumped = py::checked(PyObject_Call(json.dumps, args.get(), kw.get()));
            Ref bytes = py::checked(PyUnicode_AsUTF8String(dumped.get()));
            text.assign(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
        });
    }

    // Puts the file's object `raw` into `data`: the file's values over the
    // defaults and, over them, the values of the keys in `changed` (set since
    // the file was last read), in the order that a read at the start and
    // those sets would have given.
    void merge(PyObject* raw, const std::vector<std::string>& changed) {
        Ref data = py::checked(PyObject_GetAttrString(self_, "data"));
        if (changed.empty()) {
            py::checked(PyObject_CallMethod(data.get(), "update", "O", raw));
            return;
        }
        // The values set meanwhile are the ones in `data` now.
        Ref changes = py::checked(PyDict_New());
        for (const auto& text : changed) {
            const auto size = static_cast<Py_ssize_t>(text.size());
            Ref key = py::checked(PyUnicode_DecodeUTF8(text.data(), size, "surrogatepass"));
            if (!py::check(PySequence_Contains(data.get(), key.get()))) continue;
            Ref value = py::checked(PyObject_GetItem(data.get(), key.get()));
            py::check(PyDict_SetItem(changes.get(), key.get(), value.get()));
        }
        Ref defaults = py::checked(PyObject_GetAttrString(self_, "DEFAULT_SETTINGS"));
        Ref merged = py::checked(PyDict_New());
        Ref keys = py::checked(PySequence_List(data.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* key = PyList_GET_ITEM(keys.get(), i);
            // A key that a set added goes where the file and the later sets put it.
            if (py::check(PySequence_Contains(defaults.get(), key)) ||
                !py::check(PySequence_Contains(changes.get(), key)))
                py::check(PyDict_SetItem(merged.get(), key, py::checked(PyObject_GetItem(data.get(), key)).get()));
        }
        py::check(PyDict_Update(merged.get(), raw));
        py::check(PyDict_Merge(merged.get(), changes.get(), 1));
        py::checked(PyObject_CallMethod(data.get(), "clear", nullptr));
        py::checked(PyObject_CallMethod(data.get(), "update", "O", merged.get()));
    }

    PyObject* self_;
};

// Runs `step` on the store of `self` with the module's paths; a failure of
// the runtime on the way is traced as the failure of `stage`.
template <typename Step>
void with_store(PyObject* self, const char* stage, Step&& step) {
    py::contain(kTrace, stage, [&] {
        const core::Paths paths{module_path_bytes("CONFIG_DIR"), module_path_bytes("SETTINGS_FILE")};
        DictValues dict(self);
        const core::Values values = dict.values();
        step(store_of(self).store, paths, values);
    });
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
        py::checked(PyObject_CallMethod(self, "load", nullptr));
        return Ref::borrow(Py_None);
    });
}

PyObject* settings_load(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:load");
        // A file that cannot be read or parsed leaves the defaults in place.
        Serialised one(store_of(self));
        with_store(self, "settings file read",
                   [](auto& store, auto& paths, auto& values) { store.load(paths, values); });
        return py::checked(PyObject_GetAttrString(self, "data"));
    });
}

PyObject* settings_save(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:save");
        // The settings are kept in memory when the file cannot be written.
        Serialised one(store_of(self));
        with_store(self, "settings file write",
                   [](auto& store, auto& paths, auto& values) { store.save(paths, values); });
        return Ref::borrow(Py_None);
    });
}

PyObject* settings_get(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *self, *key, *fallback = Py_None;
    static const char* kwlist[] = {"self", "key", "default", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:get", const_cast<char**>(kwlist), &self, &key, &fallback))
        return nullptr;
    return py::entry([&] {
        // From memory alone, without the lock: get() neither reads nor writes
        // the file, so it never waits on the disk or for a write (the GUI
        // thread asks at every paint). _read_again() reads a file that could
        // not be read yet.
        Ref data = py::checked(PyObject_GetAttrString(self, "data"));
        if (py::check(PySequence_Contains(data.get(), key))) return py::checked(PyObject_GetItem(data.get(), key));
        Ref defaults = py::checked(PyObject_GetAttrString(self, "DEFAULT_SETTINGS"));
        if (py::check(PySequence_Contains(defaults.get(), key)))
            return py::checked(PyObject_GetItem(defaults.get(), key));
        return Ref::borrow(fallback);
    });
}

PyObject* settings_unread(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:_unread");
        return Ref::borrow(store_of(self).store.unread() ? Py_True : Py_False);
    });
}

PyObject* settings_read_again(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::entry([&] {
        PyObject* self = settings_self(args, kwargs, "O:_read_again");
        Serialised one(store_of(self));
        with_store(self, "settings file read",
                   [](auto& store, auto& paths, auto& values) { store.read_again(paths, values); });
        return Ref::borrow(Py_None);
    });
}

PyObject* settings_set(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *self, *key, *value;
    static const char* kwlist[] = {"self", "key", "value", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:set", const_cast<char**>(kwlist), &self, &key, &value))
        return nullptr;
    return py::entry([&] {
        Held& held = store_of(self);
        // One set at a time, its value in `data` and its write together: a
        // read of the file by another thread never comes between them.
        Serialised one(held);
        Ref data = py::checked(PyObject_GetAttrString(self, "data"));
        py::check(PyObject_SetItem(data.get(), key, value));
        // Goes over the file's values if the file is read before it is written.
        std::string text;
        if (key_text(key, text)) held.store.changed(text);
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
    {"_unread", VYR_METHOD(settings_unread), METH_VARARGS | METH_KEYWORDS,
     "Whether the settings file could not be read yet, for a cause of the moment."},
    {"_read_again", VYR_METHOD(settings_read_again), METH_VARARGS | METH_KEYWORDS,
     "Reads the settings file that could not be read yet; the values set meanwhile go over its values and are "
     "written at once."},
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
    Ref json_module = py::checked(PyImport_ImportModule("json"));
    json.dumps = py::checked(PyObject_GetAttrString(json_module.get(), "dumps")).release();
    json.loads = py::checked(PyObject_GetAttrString(json_module.get(), "loads")).release();
    define_class(module);
}

}  // namespace vyr::engine_binding
