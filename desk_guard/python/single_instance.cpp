// The single-instance channel and main-window activation as the runtime sees
// them. The check itself is the core's (dg::ensure_single_instance); the
// record `_VYR_SINGLE_INSTANCE_STATE`, the environment switch, the argument
// list, the application key's text rules (str.strip and upper, `re`) and the
// lock file's path (`os.path`) are the runtime's, given to it through
// RuntimeInstanceRecord.
#include "binding.hpp"

#include <QWidget>
#include <structmember.h>

#include "vyr/desk_guard/instance_check.hpp"
#include "vyr/desk_guard/window_helpers.hpp"
#include "vyr/excepthook.hpp"
#include "vyr/instance_name.hpp"
#include "vyr/widget_handle.hpp"

namespace vyr::dgpy {

namespace {

namespace wh = vyr::widget_handle;

// ---- Stand-ins kept in the single-instance record -----------------------

// The open lock file; the descriptor itself belongs to the C++ side and stays
// open (and locked) until the process ends.
struct LockFileObject {
    PyObject_HEAD
    PyObject* name;
    int fd;
};

PyObject* lockfile_fileno(PyObject* self, PyObject*) {
    return PyLong_FromLong(reinterpret_cast<LockFileObject*>(self)->fd);
}
PyObject* lockfile_closed(PyObject*, void*) { Py_RETURN_FALSE; }
PyObject* lockfile_repr(PyObject* self) {
    return PyUnicode_FromFormat("<vyr_desk_guard lock file %R>", reinterpret_cast<LockFileObject*>(self)->name);
}
void lockfile_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<LockFileObject*>(self)->name);
    type->tp_free(self);
    Py_DECREF(type);
}
PyMethodDef lockfile_methods[] = {{"fileno", lockfile_fileno, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};
PyMemberDef lockfile_members[] = {{"name", T_OBJECT, offsetof(LockFileObject, name), READONLY, nullptr},
                                  {nullptr, 0, 0, 0, nullptr}};
PyGetSetDef lockfile_getset[] = {{"closed", lockfile_closed, nullptr, nullptr, nullptr},
                                 {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyType_Slot lockfile_slots[] = {{Py_tp_methods, lockfile_methods},
                                {Py_tp_members, lockfile_members},
                                {Py_tp_getset, lockfile_getset},
                                {Py_tp_repr, reinterpret_cast<void*>(lockfile_repr)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(lockfile_dealloc)},
                                {0, nullptr}};
PyType_Spec lockfile_spec = {"vyr_desk_guard._VyrLockFile", sizeof(LockFileObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, lockfile_slots};

// The local server that answers activation requests (owned by the C++ side).
struct ServerObject {
    PyObject_HEAD
    dg::ActivationServer* server;
};

dg::ActivationServer* server_of(PyObject* self) { return reinterpret_cast<ServerObject*>(self)->server; }
PyObject* server_name(PyObject* self, PyObject*) {
    return py::entry([&] { return to_py(server_of(self)->server_name()); });
}
PyObject* server_full_name(PyObject* self, PyObject*) {
    return py::entry([&] { return to_py(server_of(self)->full_server_name()); });
}
PyObject* server_listening(PyObject* self, PyObject*) { return PyBool_FromLong(server_of(self)->is_listening()); }
PyObject* server_repr(PyObject* self) {
    return py::entry([&] {
        Owned name = to_py(server_of(self)->server_name());
        return checked(PyUnicode_FromFormat("<vyr_desk_guard local server %R>", name.get()));
    });
}
void server_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}
PyMethodDef server_methods[] = {{"serverName", server_name, METH_NOARGS, nullptr},
                                {"fullServerName", server_full_name, METH_NOARGS, nullptr},
                                {"isListening", server_listening, METH_NOARGS, nullptr},
                                {nullptr, nullptr, 0, nullptr}};
PyType_Slot server_slots[] = {{Py_tp_methods, server_methods},
                              {Py_tp_repr, reinterpret_cast<void*>(server_repr)},
                              {Py_tp_dealloc, reinterpret_cast<void*>(server_dealloc)},
                              {0, nullptr}};
PyType_Spec server_spec = {"vyr_desk_guard._VyrLocalServer", sizeof(ServerObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, server_slots};

PyObject* g_lockfile_type = nullptr;
PyObject* g_server_type = nullptr;

Owned new_lockfile(PyObject* path, int fd) {
    auto* obj = PyObject_New(LockFileObject, reinterpret_cast<PyTypeObject*>(g_lockfile_type));
    if (!obj) throw py::Error();
    obj->name = Py_NewRef(path);
    obj->fd = fd;
    return Owned(reinterpret_cast<PyObject*>(obj));
}

Owned new_server(dg::ActivationServer* server) {
    auto* obj = PyObject_New(ServerObject, reinterpret_cast<PyTypeObject*>(g_server_type));
    if (!obj) throw py::Error();
    obj->server = server;
    return Owned(reinterpret_cast<PyObject*>(obj));
}

// ---- Main-window activation ---------------------------------------------

// The module object of the completed set-up, for the server's batches.
PyObject* g_module = nullptr;

Owned activate(PyObject* module, PyObject* win) {
    Owned target = Owned::borrow(win);
    if (win == Py_None) {
        Owned state = module_global(module, "_VYR_SINGLE_INSTANCE_STATE");
        target = call_method(state.get(), "get", str("main_win").get());
    }
    if (target.get() == Py_None) {
        dg::bring_to_front(dg::default_activation_target());
    } else if (wh::is_handle(target.get())) {
        QWidget* widget = nullptr;
        wh::unwrap(target.get(), &widget);
        // A window that no longer exists is not replaced by another one.
        dg::bring_to_front(widget);
    }
    // Anything else stored as the window cannot be raised; it is ignored.
    return Owned::borrow(Py_None);
}

// Runs on the GUI thread for every batch of connections to the local server:
// the module's activation function, without a window. What it raises goes to
// sys.excepthook, as for any slot.
void on_activation_batch() {
    if (!Py_IsInitialized() || !g_module) return;
    py::GilScope gil;
    try {
        checked(PyObject_CallNoArgs(module_global(g_module, "_activate_vyr_window").get()));
    } catch (...) {
        py::report_to_excepthook(std::current_exception());
    }
}

// ---- Single-instance channel --------------------------------------------

// Code taken from a window: its title up to the first em dash and the first
// " - ", trimmed, without version words; else the window's class name.
Owned code_from_window(PyObject* module, PyObject* handle) {
    QWidget* widget = live_widget(handle);
    Owned text = to_py(widget->windowTitle());
    for (const char* sep : texts::kTitleSeparators) {
        Owned one = checked(PyLong_FromLong(1));
        Owned parts = call_method(text.get(), "split", str(sep).get(), one.get());
        text = checked(PySequence_GetItem(parts.get(), 0));
    }
    text = call_method(text.get(), "strip");
    text = re_sub(module, texts::kVersionWordPattern, "", text.get());
    text = call_method(text.get(), "strip");
    if (truth(text.get())) return text;
    return to_py(dg::window_class_code(widget));
}

// The code as given, stripped; when empty, the code of the window; when the
// window gives none, the fallback key.
Owned derive_raw_code(PyObject* module, PyObject* app_code, PyObject* window) {
    Owned raw = app_code == Py_None ? str("") : call_method(app_code, "strip");
    if (truth(raw.get()) || window == Py_None) return raw;
    Owned code;
    py::contain(kTrace, "instance key from the window", [&] { code = code_from_window(module, window); });
    return code ? code : str(texts::kFallbackKey);
}

// Upper case (the runtime's Unicode mapping), every character outside ASCII
// letters, digits, "_" and "-" replaced by "_", "_" trimmed at both ends.
Owned derive_app_key(PyObject* module, PyObject* raw_code) {
    Owned key = truth(raw_code) ? Owned::borrow(raw_code) : str(texts::kFallbackKey);
    key = call_method(key.get(), "upper");
    key = re_sub(module, texts::kNotKeyCharPattern, "_", key.get());
    key = call_method(key.get(), "strip", str("_").get());
    return truth(key.get()) ? key : str(texts::kFallbackKey);
}

void set_state(PyObject* state, const char* key, PyObject* value) {
    py::check(PyObject_SetItem(state, str(key).get(), value));
}

Owned get_state(PyObject* state, const char* key) { return call_method(state, "get", str(key).get()); }

// The lock file's path: vyr_single_<key>.lock in the per-user lock folder.
Owned lock_file_path(PyObject* module, PyObject* key) {
    Owned lock_dir = user_folder(module, texts::kLockFolder);
    Owned file_name =
        checked(PyUnicode_FromFormat("%s%U%s", texts::kLockFilePrefix, key, texts::kLockFileSuffix));
    return os_path_call(module, "join", lock_dir.get(), file_name.get());
}

// The record `_VYR_SINGLE_INSTANCE_STATE` of the module, as it is bound at
// the call, and the runtime's part of one check.
class RuntimeInstanceRecord : public dg::InstanceRecord {
public:
    RuntimeInstanceRecord(PyObject* module, PyObject* app_code, PyObject* main_window)
        : module_(module),
          app_code_(app_code),
          main_window_(main_window),
          state_(module_global(module, "_VYR_SINGLE_INSTANCE_STATE")) {}

    void register_window() override {
        if (main_window_ != Py_None) set_state(state_.get(), "main_win", main_window_);
    }

    // The environment switch's one value, or a skip option equal to a whole
    // element of sys.argv.
    bool check_skipped() override {
        Owned allow = environ_get(module_, texts::kAllowMultiVariable);
        if (py::check(PyObject_RichCompareBool(allow.get(), str(texts::kAllowMultiValue).get(), Py_EQ)))
            return true;
        Owned argv = checked(PyObject_GetAttrString(module_global(module_, "sys").get(), "argv"));
        for (const char* flag : vyr::instance_name::kSkipOptions) {
            if (py::check(PySequence_Contains(argv.get(), str(flag).get()))) return true;
        }
        return false;
    }

    bool locked() override { return truth(get_state(state_.get(), "locked").get()); }

    std::string app_key() override {
        key_ = derive_app_key(module_, derive_raw_code(module_, app_code_, main_window_).get());
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key_.get(), &size);
        if (!text) throw py::Error();
        return std::string(text, static_cast<size_t>(size));
    }

    std::optional<std::filesystem::path> lock_path() override {
        std::optional<std::filesystem::path> native;
        py::contain(kTrace, "lock file", [&] {
            lock_path_ = lock_file_path(module_, key_.get());
            if (!PyUnicode_Check(lock_path_.get())) py::raise(PyExc_TypeError, "the lock file's path is not a text");
            native = native_path(lock_path_.get());
        });
        return native;
    }

    void keep_lock_file(int fd) override {
        py::contain(kTrace, "lock file",
                    [&] { set_state(state_.get(), "lock_fh", new_lockfile(lock_path_.get(), fd).get()); });
    }

    void keep_server(dg::ActivationServer* server) override {
        py::contain(kTrace, "local server record", [&] { set_state(state_.get(), "server", new_server(server).get()); });
    }

    void mark_locked() override {
        set_state(state_.get(), "locked", Py_True);
        set_state(state_.get(), "app_key", key_.get());
    }

    void run_blocking(const std::function<void()>& step) override {
        py::GilRelease nogil;
        step();
    }

private:
    PyObject* module_;
    PyObject* app_code_;
    PyObject* main_window_;
    Owned state_;
    Owned key_;
    Owned lock_path_;
};

}  // namespace

PyObject* dg_activate_window(PyObject* module, PyObject* args, PyObject* kwargs) {
    return with_one_argument(args, kwargs, "|O:_activate_vyr_window", "win", [&](PyObject* win) {
        check_widget_arg(win, "win", true);
        return activate(module, win);
    });
}

PyObject* dg_ensure_single_instance(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"app_code", "main_window", nullptr};
    PyObject* app_code;
    PyObject* main_window = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:ensure_vyr_single_instance", const_cast<char**>(kwlist),
                                     &app_code, &main_window))
        return nullptr;
    return py::entry([&] {
        // The code is not checked here: only a full check reads it, through its
        // strip() and the key's text operations, whose errors leave the call.
        check_widget_arg(main_window, "main_window", true);
        RuntimeInstanceRecord record(module, app_code, main_window);
        dg::ensure_single_instance(record, on_activation_batch);
        return Owned::borrow(Py_True);
    });
}

void make_instance_types(PyObject* module) {
    Py_XSETREF(g_lockfile_type, checked(PyType_FromModuleAndSpec(module, &lockfile_spec, nullptr)).release());
    Py_XSETREF(g_server_type, checked(PyType_FromModuleAndSpec(module, &server_spec, nullptr)).release());
}

Owned empty_instance_record() {
    Owned state = checked(PyDict_New());
    py::check(PyDict_SetItemString(state.get(), "locked", Py_False));
    py::check(PyDict_SetItemString(state.get(), "app_key", str("").get()));
    for (const char* key : {"lock_fh", "server", "main_win"}) py::check(PyDict_SetItemString(state.get(), key, Py_None));
    return state;
}

void serve_activations_for(PyObject* module) { Py_XSETREF(g_module, Py_NewRef(module)); }

}  // namespace vyr::dgpy
