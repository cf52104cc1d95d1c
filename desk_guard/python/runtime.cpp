// The binding's calls into the runtime and its conversions of texts and
// widget handles.
#include "binding.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QVector>
#include <QWidget>

#include "vyr/widget_handle.hpp"

namespace vyr::dgpy {

namespace wh = vyr::widget_handle;

// Looks the name up in the module's dict on every call, so a later rebinding of the name by
// runtime code takes effect.
Owned module_global(PyObject* module, const char* name) {
    PyObject* dict = PyModule_GetDict(module);
    Owned key = checked(PyUnicode_FromString(name));
    PyObject* value = PyDict_GetItemWithError(dict, key.get());
    // A missing key leaves no error set, so a NameError in the runtime's own wording is raised; an
    // error from the lookup itself is kept as it is.
    if (!value) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::Error();
    }
    return Owned::borrow(value);
}

Owned to_py(const QString& text) {
    // Goes through UCS-4 so a character held in QString as a surrogate pair becomes one code point
    // in the str.
    const QVector<uint> ucs4 = text.toUcs4();
    return checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, ucs4.constData(), ucs4.size()));
}

QString from_py(PyObject* text) {
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "expected str, not %.100s", Py_TYPE(text)->tp_name);
        throw py::Error();
    }
    // The copy is freed once QString has copied it; the length given is the str's count of code
    // points.
    Py_UCS4* buf = PyUnicode_AsUCS4Copy(text);
    if (!buf) throw py::Error();
    QString out = QString::fromUcs4(reinterpret_cast<const uint*>(buf), static_cast<int>(PyUnicode_GET_LENGTH(text)));
    PyMem_Free(buf);
    return out;
}

Owned str(const char* utf8) { return checked(PyUnicode_FromString(utf8)); }

bool truth(PyObject* obj) { return py::check(PyObject_IsTrue(obj)) != 0; }

Owned call_method(PyObject* obj, const char* method, PyObject* a, PyObject* b) {
    Owned name = checked(PyUnicode_FromString(method));
    // With b set, both arguments are passed; with only a, one; with neither, the method is called
    // without arguments.
    if (b) return checked(PyObject_CallMethodObjArgs(obj, name.get(), a, b, nullptr));
    if (a) return checked(PyObject_CallMethodObjArgs(obj, name.get(), a, nullptr));
    return checked(PyObject_CallMethodNoArgs(obj, name.get()));
}

void call_global(PyObject* module, const char* name, std::initializer_list<PyObject*> args) {
    Owned fn = module_global(module, name);
    Owned tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM takes over a reference, so each argument gets a new one; the call's result
    // is dropped and only its failure matters.
    for (PyObject* arg : args) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(arg));
    checked(PyObject_Call(fn.get(), tuple.get(), nullptr));
}

Owned re_sub(PyObject* module, const char* pattern, const char* repl, PyObject* text) {
    // `re` is taken from the module's globals at each call, not imported here.
    Owned sub = checked(PyObject_GetAttrString(module_global(module, "re").get(), "sub"));
    Owned pat = str(pattern);
    Owned rep = str(repl);
    return checked(PyObject_CallFunctionObjArgs(sub.get(), pat.get(), rep.get(), text, nullptr));
}

Owned environ_get(PyObject* module, const char* name) {
    Owned environ = checked(PyObject_GetAttrString(module_global(module, "os").get(), "environ"));
    return call_method(environ.get(), "get", str(name).get());
}

Owned os_path_call(PyObject* module, const char* fn, PyObject* a, PyObject* b) {
    Owned path = checked(PyObject_GetAttrString(module_global(module, "os").get(), "path"));
    return call_method(path.get(), fn, a, b);
}

Owned user_folder(PyObject* module, const texts::UserFolder& folder) {
    Owned base = environ_get(module, folder.base_variable);
    // os.environ.get gives None when the variable is unset, and an empty value is false too, so
    // both fall back to the expanded fallback.
    if (!truth(base.get())) base = os_path_call(module, "expanduser", str(folder.base_fallback).get());
    return os_path_call(module, "join", base.get(), str(folder.name).get());
}

void check_widget_arg(PyObject* obj, const char* what, bool allow_none) {
    // None passes only when allowed; anything else must be a handle, else a TypeError such as "win
    // must be a widget handle or None, not int".
    if ((allow_none && obj == Py_None) || wh::is_handle(obj)) return;
    PyErr_Format(PyExc_TypeError, "%s must be a widget handle%s, not %.100s", what, allow_none ? " or None" : "",
                 Py_TYPE(obj)->tp_name);
    throw py::Error();
}

void widget_gone() { py::raise(PyExc_RuntimeError, "the widget of this handle has been deleted"); }

QWidget* live_widget(PyObject* handle) {
    QWidget* widget = nullptr;
    // A false return from unwrap means it has set an error; a true return with a null widget means
    // the widget has been deleted.
    if (!wh::unwrap(handle, &widget)) throw py::Error();
    if (!widget) widget_gone();
    return widget;
}

void require_widget_application() {
    // The cast fails both when no application exists and when the only application is a
    // QCoreApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        py::raise(PyExc_RuntimeError, "a QApplication must exist before widgets are made");
}

}  // namespace vyr::dgpy
