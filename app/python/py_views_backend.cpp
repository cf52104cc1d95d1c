/*
 * Converts settings values between SettingValue and Python objects, and puts the engine's settings
 * manager and engine object behind the app's SettingsStore and MonitorEngine interfaces. Each
 * wrapper takes its own strong reference in its constructor and releases it under the GIL in its
 * destructor, and each method takes the GIL itself. Python failures surface as py::Error through
 * py::checked and py::check. PyMonitorBackend builds the wrappers from attributes of a module, and
 * make_engine must run before make_telemetry_source, which reuses the engine it stored.
 */
#include "py_views_backend.hpp"

#include <climits>

#include "py_backend.hpp"
#include "vyr/py_records.hpp"

namespace vyr::apppy {

namespace {

// Clamps a Python int to the long long range instead of raising OverflowError: 2**70 gives
// LLONG_MAX and -2**70 gives LLONG_MIN.
long long saturated(PyObject* integer) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer, &overflow);
    // A result of -1 is an error only when an exception is set; otherwise the int really was -1.
    if (v == -1 && PyErr_Occurred()) throw py::Error();
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    return v;
}

}  // namespace

vyr::app::SettingValue views_value_from(PyObject* v) {
    using vyr::app::SettingValue;
    if (v == Py_None) return SettingValue();
    // Bool is tested before int because bool is a subclass of int; in the other order True would
    // arrive as the integer 1.
    if (PyBool_Check(v)) return SettingValue(v == Py_True);
    if (PyLong_Check(v)) return SettingValue(saturated(v));
    if (PyFloat_Check(v)) return SettingValue(PyFloat_AS_DOUBLE(v));
    if (PyUnicode_Check(v)) return SettingValue(py::utf8(v));
    if (PyDict_Check(v)) {
        SettingValue::Object items;
        PyObject* key;
        PyObject* value;
        Py_ssize_t pos = 0;
        // Keys become their str() text, so the key 1 arrives as "1"; pairs keep the dict's
        // iteration order.
        while (PyDict_Next(v, &pos, &key, &value)) {
            PyRef k = py::checked(PyObject_Str(key));
            items.emplace_back(py::utf8(k.get()), views_value_from(value));
        }
        return SettingValue(std::move(items));
    }
    if (PyList_Check(v) || PyTuple_Check(v)) {
        // For a list or tuple this yields the object itself, whose items are then read as borrowed
        // references.
        PyRef fast = py::checked(PySequence_Fast(v, "a sequence was expected"));
        SettingValue::List items;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
        for (Py_ssize_t i = 0; i < n; ++i)
            items.push_back(views_value_from(PySequence_Fast_GET_ITEM(fast.get(), i)));
        return SettingValue(std::move(items));
    }
    // Any other type, a set for example, arrives as its str() text rather than failing.
    PyRef s = py::checked(PyObject_Str(v));
    return SettingValue(py::utf8(s.get()));
}

// Visits the value's variant; None, True and False are shared singletons and are borrowed, not
// created.
PyRef python_from(const vyr::app::SettingValue& value) {
    struct Visitor {
        PyRef operator()(std::monostate) const { return PyRef::borrow(Py_None); }
        PyRef operator()(bool b) const { return PyRef::borrow(b ? Py_True : Py_False); }
        PyRef operator()(long long i) const { return py::checked(PyLong_FromLongLong(i)); }
        PyRef operator()(double d) const { return py::checked(PyFloat_FromDouble(d)); }
        PyRef operator()(const std::string& s) const { return text(s); }
        PyRef operator()(const vyr::app::SettingValue::List& l) const {
            PyRef list = py::checked(PyList_New(0));
            // PyList_Append takes its own reference, so the temporary from python_from can be
            // released right after.
            for (const auto& item : l) py::check(PyList_Append(list.get(), python_from(item).get()));
            return list;
        }
        PyRef operator()(const vyr::app::SettingValue::Object& o) const {
            PyRef dict = py::checked(PyDict_New());
            for (const auto& [k, item] : o)
                py::check(PyDict_SetItem(dict.get(), text(k).get(), python_from(item).get()));
            return dict;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

// ---- settings ---------------------------------------------------------------------

PyViewsSettings::PyViewsSettings(PyObject* manager) : manager_(Py_NewRef(manager)) {}

PyViewsSettings::~PyViewsSettings() {
    // The GIL is needed because dropping the last reference may run Python finalizers.
    GilScope gil;
    Py_CLEAR(manager_);
}

vyr::app::SettingValue PyViewsSettings::get(const std::string& key,
                                            const vyr::app::SettingValue& default_value) const {
    GilScope gil;
    PyRef k = text(key);
    PyRef d = python_from(default_value);
    // The manager itself decides what to return for a missing key; `default_value` is passed to it
    // as the second argument.
    PyRef v = py::checked(PyObject_CallMethod(manager_, "get", "OO", k.get(), d.get()));
    return views_value_from(v.get());
}

void PyViewsSettings::set(const std::string& key, const vyr::app::SettingValue& value) {
    GilScope gil;
    PyRef k = text(key);
    PyRef v = python_from(value);
    // The result is kept only so that it is released; a failed `set` throws.
    PyRef r = py::checked(PyObject_CallMethod(manager_, "set", "OO", k.get(), v.get()));
}

namespace {

// The manager's method `name`, or none where it has no such attribute.
PyRef optional_method(PyObject* manager, const char* name) {
    // Only AttributeError means there is no such method; any other error from the lookup still
    // throws.
    PyObject* method = PyObject_GetAttrString(manager, name);
    if (!method && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    else if (!method) throw py::Error();
    return PyRef(method);
}

}  // namespace

bool PyViewsSettings::unread() const {
    GilScope gil;
    PyRef method = optional_method(manager_, "_unread");
    // A manager without `_unread` is taken to have nothing waiting to be read.
    if (!method) return false;
    PyRef answer = py::checked(PyObject_CallNoArgs(method.get()));
    return py::check(PyObject_IsTrue(answer.get())) != 0;
}

void PyViewsSettings::read_again() {
    GilScope gil;
    PyRef method = optional_method(manager_, "_read_again");
    // Without `_read_again` nothing happens.
    if (method) PyRef r = py::checked(PyObject_CallNoArgs(method.get()));
}

PyDeferredSettings::PyDeferredSettings(PyObject* manager)
    : DeferredSettings(std::make_unique<PyViewsSettings>(manager)) {}

// Pending writes are flushed here, while this is still a PyDeferredSettings; once the base
// destructor runs, virtual calls no longer reach this class's join_writer.
PyDeferredSettings::~PyDeferredSettings() { flush(); }

void PyDeferredSettings::join_writer(std::thread& writer) {
    // The writer needs the GIL for the writes it still has to make, and this
    // thread may hold it (as when the window goes with the GIL held).
    GilScope gil;
    // GilScope first makes sure this thread holds the GIL, so that GilRelease has a GIL to release
    // while the writer finishes; both are undone after the join.
    GilRelease nogil;
    writer.join();
}

// ---- engine --------------------------------------------------------------------------

PyViewsEngine::PyViewsEngine(PyObject* engine) : engine_(Py_NewRef(engine)) {}

PyViewsEngine::~PyViewsEngine() {
    GilScope gil;
    Py_CLEAR(engine_);
}

vyr::app::TerminateResult PyViewsEngine::terminate_process(long long pid, bool force,
                                                           const std::string& expected_name) {
    // One call per confirmation: the engine may have sent its signal before
    // failing, so a failed call is never repeated. Its error goes to the caller.
    GilScope gil;
    PyRef method = py::checked(PyObject_GetAttrString(engine_, "terminate_process"));
    // The pid goes positionally as a long long; `force` and `expected_name` go as keywords.
    PyRef args = py::checked(Py_BuildValue("(L)", pid));
    PyRef kwargs = py::checked(PyDict_New());
    py::check(PyDict_SetItemString(kwargs.get(), "force", force ? Py_True : Py_False));
    // The name's bytes as the engine's texts carry them (undecodable bytes as
    // escapes), so that the engine gets back the very name it gave.
    py::check(PyDict_SetItemString(kwargs.get(), "expected_name", py::system_text(expected_name).get()));
    PyRef pair = py::checked(PyObject_Call(method.get(), args.get(), kwargs.get()));
    // A result that is not a sequence raises TypeError with this message; one of any length other
    // than 2, such as (True, "ok", "extra"), raises ValueError.
    PyRef fast = py::checked(PySequence_Fast(pair.get(), "a pair was expected"));
    if (PySequence_Fast_GET_SIZE(fast.get()) != 2) py::raise(PyExc_ValueError, "a pair was expected");
    // The first item counts by its truth value and the second by its str() text, so (0, 5) gives
    // ok false and message "5".
    const int ok = py::check(PyObject_IsTrue(PySequence_Fast_GET_ITEM(fast.get(), 0)));
    PyRef msg = py::checked(PyObject_Str(PySequence_Fast_GET_ITEM(fast.get(), 1)));
    vyr::app::TerminateResult result;
    result.ok = ok != 0;
    result.message = py::utf8(msg.get());
    return result;
}

void PyViewsEngine::trigger_folder_scan_async() {
    GilScope gil;
    // The result is dropped; only an exception matters.
    PyRef r = py::checked(PyObject_CallMethod(engine_, "trigger_folder_scan_async", nullptr));
}

std::vector<FolderUsageInfo> PyViewsEngine::get_folder_usages() {
    GilScope gil;
    PyRef list = py::checked(PyObject_CallMethod(engine_, "get_folder_usages", nullptr));
    return py::read_records<FolderUsageInfo>(list.get());
}

// ---- backend ----------------------------------------------------------------------------

std::unique_ptr<vyr::app::SettingsStore> PyMonitorBackend::make_settings() {
    GilScope gil;
    PyRef cls = py::checked(PyObject_GetAttrString(module_, "SettingsManager"));
    PyRef manager = py::checked(PyObject_CallNoArgs(cls.get()));
    // The store takes its own reference, so the manager lives on after `manager` is released at
    // return.
    return std::make_unique<PyDeferredSettings>(manager.get());
}

std::shared_ptr<vyr::app::MonitorEngine> PyMonitorBackend::make_engine() {
    GilScope gil;
    PyRef cls = py::checked(PyObject_GetAttrString(module_, "SystemMonitorEngine"));
    PyRef engine = py::checked(PyObject_CallNoArgs(cls.get()));
    // Kept so that make_telemetry_source can reach the same Python engine; a second call replaces
    // it.
    engine_ = std::make_shared<PyViewsEngine>(engine.get());
    return engine_;
}

std::shared_ptr<vyr::shell::TelemetrySource> PyMonitorBackend::make_telemetry_source() {
    // Requires make_engine to have run, since the engine object comes from engine_.
    return std::make_shared<PyTelemetrySource>(engine_->object());
}

std::string PyMonitorBackend::assets_dir() {
    GilScope gil;
    PyRef dir = py::checked(PyObject_GetAttrString(module_, "ASSETS_DIR"));
    // os.fspath accepts a str, bytes or path-like object; bytes come back unchanged.
    PyRef path = py::checked(PyOS_FSPath(dir.get()));
    if (PyBytes_Check(path.get())) return PyBytes_AS_STRING(path.get());
    // A text path is encoded with the runtime's filesystem encoding and error handler.
    PyRef encoded = py::checked(PyUnicode_EncodeFSDefault(path.get()));
    return PyBytes_AS_STRING(encoded.get());
}

}  // namespace vyr::apppy
