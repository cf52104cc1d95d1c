// vyr_desk_guard: desktop integration helpers as the embedded runtime sees
// them: the global exception hook and its runtime log, the per-user
// single-instance channel, main-window activation, the UI text cleaner and
// tree sanitiser, the scroll wrapper and the screen-fit guard.
//
// This file is the module's set-up: the names it defines, in their order.
// The functions live beside it (binding.hpp), the logic in the core.
#include "binding.hpp"

#include <string>

#include "vyr/desk_guard/window_helpers.hpp"
#include "vyr/module_init.hpp"

namespace vyr::dgpy {
namespace {

Owned make_function(PyObject* module, PyMethodDef* def) {
    Owned modname = checked(PyModule_GetNameObject(module));
    return checked(PyCFunction_NewEx(def, module, modname.get()));
}

void add_object(PyObject* module, const char* name, const Owned& value) {
    py::check(PyModule_AddObjectRef(module, name, value.get()));
}

void add_function(PyObject* module, PyMethodDef* def) { add_object(module, def->ml_name, make_function(module, def)); }

#define VYR_FN(name, impl)                                                                                 \
    PyMethodDef impl##_def = {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(impl)), \
                              METH_VARARGS | METH_KEYWORDS, nullptr}

VYR_FN("_vyr_global_qt_excepthook", dg_excepthook);
VYR_FN("_wrap_widget_in_scroll", dg_wrap_widget_in_scroll);
VYR_FN("_activate_vyr_window", dg_activate_window);
VYR_FN("ensure_vyr_single_instance", dg_ensure_single_instance);
VYR_FN("_clean_vyr_text", dg_clean_text);
VYR_FN("_sanitize_vyr_ui_tree", dg_sanitize_ui_tree);
VYR_FN("attach_vyr_resolution_guard", dg_attach_resolution_guard);

#undef VYR_FN

Owned compile_pattern(PyObject* module, const std::string& pattern, bool ignore_case) {
    Owned re = module_global(module, "re");
    Owned text = checked(PyUnicode_FromStringAndSize(pattern.data(), static_cast<Py_ssize_t>(pattern.size())));
    if (!ignore_case) return call_method(re.get(), "compile", text.get());
    Owned flag = checked(PyObject_GetAttrString(re.get(), "IGNORECASE"));
    return call_method(re.get(), "compile", text.get(), flag.get());
}

Owned jargon_table() {
    Owned table = checked(PyTuple_New(static_cast<Py_ssize_t>(texts::kJargonReplacementCount)));
    for (std::size_t i = 0; i < texts::kJargonReplacementCount; ++i) {
        PyObject* pair =
            Py_BuildValue("(ss)", texts::kJargonReplacements[i].old_text, texts::kJargonReplacements[i].new_text);
        if (!pair) throw py::Error();
        PyTuple_SET_ITEM(table.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return table;
}

// The module's names in their order; the exception hook is installed as
// sys.excepthook right after its definition.
void define_names(PyObject* module) {
    for (const char* name : {"os", "sys", "time", "re"})
        add_object(module, name, checked(PyImport_ImportModule(name)));
    Owned hook = make_function(module, &dg_excepthook_def);
    add_object(module, "_vyr_global_qt_excepthook", hook);
    py::check(PySys_SetObject("excepthook", hook.get()));
    add_function(module, &dg_wrap_widget_in_scroll_def);
    add_object(module, "_VYR_SINGLE_INSTANCE_STATE", empty_instance_record());
    add_function(module, &dg_activate_window_def);
    add_function(module, &dg_ensure_single_instance_def);
    add_object(module, "_VYR_NOISY_SYMBOLS_RE", compile_pattern(module, texts::kNoisySymbolsPattern, false));
    add_object(module, "_VYR_EN_PARENS_RE", compile_pattern(module, dg::english_labels_pattern(), true));
    add_object(module, "_VYR_JARGON_REPLACEMENTS", jargon_table());
    add_function(module, &dg_clean_text_def);
    add_function(module, &dg_sanitize_ui_tree_def);
    add_function(module, &dg_attach_resolution_guard_def);
}

int desk_guard_body(PyObject* module) {
    return py::entry_status([&] {
        make_instance_types(module);
        define_names(module);
        serve_activations_for(module);
    });
}

}  // namespace
}  // namespace vyr::dgpy

VYR_MULTI_PHASE_MODULE(vyr_desk_guard, vyr::dgpy::desk_guard_body, nullptr)
