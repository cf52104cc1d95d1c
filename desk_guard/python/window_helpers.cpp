// The window helpers as the runtime sees them: the UI text cleaner, the tree
// sanitiser, the scroll wrapper and the screen-fit guard.
//
// The text cleaner stays here whole: every step of it is the runtime's (its
// truth test, the `re` patterns compiled by the set-up, str's `in`, replace
// and strip), and it takes any object the runtime hands it, so a C++ copy of
// the steps would differ at the edges (Unicode whitespace, non-text input).
#include "binding.hpp"

#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "vyr/desk_guard/screen_fit.hpp"
#include "vyr/desk_guard/window_helpers.hpp"
#include "vyr/widget_handle.hpp"

namespace vyr::dgpy {

namespace {

namespace wh = vyr::widget_handle;

// ---- Text cleaner -------------------------------------------------------

// The noisy symbols and English labels removed, the jargon replaced, blanks
// trimmed; when nothing is left, the text merely trimmed.
Owned clean_text(PyObject* module, PyObject* txt) {
    if (!truth(txt)) return Owned::borrow(txt);
    Owned empty = str("");
    Owned work = call_method(module_global(module, "_VYR_NOISY_SYMBOLS_RE").get(), "sub", empty.get(), txt);
    // An English label stands in parentheses: a text without a "(" holds none,
    // and the pattern is not consulted.
    if (py::check(PySequence_Contains(work.get(), str("(").get())))
        work = call_method(module_global(module, "_VYR_EN_PARENS_RE").get(), "sub", empty.get(), work.get());
    Owned iter = checked(PyObject_GetIter(module_global(module, "_VYR_JARGON_REPLACEMENTS").get()));
    while (Owned pair{PyIter_Next(iter.get())}) {
        PyObject *old_text, *new_text;
        if (!PyArg_ParseTuple(pair.get(), "OO", &old_text, &new_text)) throw py::Error();
        if (py::check(PySequence_Contains(work.get(), old_text)))
            work = call_method(work.get(), "replace", old_text, new_text);
    }
    if (PyErr_Occurred()) throw py::Error();
    work = call_method(work.get(), "strip");
    if (truth(work.get())) return work;
    return call_method(txt, "strip");
}

// ---- UI tree sanitiser --------------------------------------------------

// The sanitiser's text operations: the module's `_clean_vyr_text` and
// str.strip. An ordinary error skips the widget at hand; an exit request or an
// interrupt leaves the walk (and the call) as it is.
class RuntimeTextOps : public dg::TextOps {
public:
    explicit RuntimeTextOps(PyObject* module) : module_(module) {}

    std::optional<QString> clean(const QString& text) override {
        return skipping_on_error([&] {
            return checked(PyObject_CallOneArg(module_global(module_, "_clean_vyr_text").get(), to_py(text).get()));
        });
    }

    std::optional<QString> strip(const QString& text) override {
        return skipping_on_error([&] { return call_method(to_py(text).get(), "strip"); });
    }

private:
    template <typename Call>
    static std::optional<QString> skipping_on_error(Call&& call) {
        std::optional<QString> out;
        py::contain(kTrace, "UI text cleaner", [&] {
            Owned result = call();
            out = result.get() == Py_None ? QString() : from_py(result.get());
        });
        return out;
    }

    PyObject* module_;
};

// ---- Screen-fit guard ---------------------------------------------------

// The working folder, the running executable's folder and this module's
// folder, as the runtime names them.
QStringList search_folder_candidates(PyObject* module) {
    Owned cwd = call_method(module_global(module, "os").get(), "getcwd");
    Owned exe = checked(PyObject_GetAttrString(module_global(module, "sys").get(), "executable"));
    if (!truth(exe.get())) exe = str("");
    Owned file = module_global(module, "__file__");
    QStringList names{from_py(cwd.get())};
    for (PyObject* path : {exe.get(), file.get()}) {
        Owned absolute = os_path_call(module, "abspath", path);
        names.append(from_py(os_path_call(module, "dirname", absolute.get()).get()));
    }
    return names;
}

// Fonts, application id and icon, from the folders where the program's
// files may lie.
void load_fonts_and_icon(PyObject* module, QWidget* win) {
    const QStringList folders = dg::search_folders(search_folder_candidates(module));
    dg::register_fonts(folders);
    if (dg::has_app_user_model_id()) {
        QString app_key;
        py::contain(kTrace, "application id", [&] {
            Owned state = module_global(module, "_VYR_SINGLE_INSTANCE_STATE");
            Owned key = call_method(state.get(), "get", str("app_key").get());
            if (PyUnicode_Check(key.get())) app_key = from_py(key.get());
        });
        dg::set_app_user_model_id(dg::app_user_model_id(app_key));
    }
    dg::load_window_icon(win, folders);
}

Owned attach_guard(PyObject* module, PyObject* win_obj) {
    if (win_obj == Py_None) return Owned::borrow(Py_None);
    QPointer<QWidget> win = live_widget(win_obj);
    if (dg::guard_attached(win)) return Owned::borrow(Py_None);
    dg::mark_guard_attached(win);

    // Registers the window with the single-instance channel (and runs the
    // whole check when none has run in this process yet).
    call_global(module, "ensure_vyr_single_instance", {str("").get(), win_obj});
    if (!win) widget_gone();

    // Fonts, application id and icon: an ordinary error ends this block only.
    py::contain(kTrace, "fonts and icon", [&] { load_fonts_and_icon(module, win); });

    call_global(module, "_sanitize_vyr_ui_tree", {win_obj});
    if (!win) widget_gone();

    if (!dg::attach_screen_fit(win)) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute 'centralWidget'",
                     win->metaObject()->className());
        throw py::Error();
    }
    return Owned::borrow(Py_None);
}

}  // namespace

PyObject* dg_wrap_widget_in_scroll(PyObject*, PyObject* args, PyObject* kwargs) {
    return with_one_argument(args, kwargs, "O:_wrap_widget_in_scroll", "page", [](PyObject* page_obj) {
        check_widget_arg(page_obj, "page", false);
        QWidget* page = live_widget(page_obj);
        require_widget_application();
        return checked(wh::wrap(dg::wrap_widget_in_scroll(page)));
    });
}

PyObject* dg_clean_text(PyObject* module, PyObject* args, PyObject* kwargs) {
    return with_one_argument(args, kwargs, "O:_clean_vyr_text", "txt",
                             [&](PyObject* txt) { return clean_text(module, txt); });
}

PyObject* dg_sanitize_ui_tree(PyObject* module, PyObject* args, PyObject* kwargs) {
    return with_one_argument(args, kwargs, "O:_sanitize_vyr_ui_tree", "win", [&](PyObject* win) {
        check_widget_arg(win, "win", false);
        RuntimeTextOps ops(module);
        dg::sanitize_ui_tree(live_widget(win), ops);
        return Owned::borrow(Py_None);
    });
}

PyObject* dg_attach_resolution_guard(PyObject* module, PyObject* args, PyObject* kwargs) {
    return with_one_argument(args, kwargs, "O:attach_vyr_resolution_guard", "win", [&](PyObject* win) {
        check_widget_arg(win, "win", true);
        return attach_guard(module, win);
    });
}

}  // namespace vyr::dgpy
