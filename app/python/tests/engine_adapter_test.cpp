// The inspector's end and kill actions through the runtime's engine object,
// on the real application object: one engine call per confirmation, the
// engine's message in the footer, and an error raised by the engine passed
// to sys.excepthook with the footer left as it was; and, through the real
// engine module, real processes ended and killed whatever bytes their names
// are made of.
#include <Python.h>
#include <signal.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "py_backend.hpp"
#include "py_support.hpp"
#include "py_views_backend.hpp"
#include "test_support.hpp"
#include "vyr/app/inspector.hpp"
#include "vyr/shell/error_guard.hpp"
#include "vyr/testing/child_process.hpp"

namespace {

using vyr::apppy::GilScope;
using vyr::apppy::PyRef;

// Engines as Python classes: each records its calls in `calls`; the hook
// records what reaches it in `hooked`.
const char kEngines[] = R"(
import sys
calls = []
hooked = []
sys.excepthook = lambda t, v, tb: hooked.append("%s: %s" % (t.__name__, v))

class Answers:
    def terminate_process(self, pid, force=False, *, expected_name=None):
        calls.append((pid, force, expected_name))
        return (False, "PID %d artık çalışmıyor." % pid)

class Raises:
    def terminate_process(self, pid, force=False, *, expected_name=None):
        calls.append((pid, force, expected_name))
        raise ValueError("engine failed")

class SignalsThenRaisesTypeError:
    # Sends the signal, then fails: a second call would signal again.
    def terminate_process(self, pid, force=False, **kwargs):
        calls.append((pid, force, kwargs.get("expected_name")))
        if len(calls) == 1:
            raise TypeError("late failure")
        return (True, "sent again")

class ThreeValues:
    def terminate_process(self, pid, force=False, *, expected_name=None):
        calls.append((pid, force, expected_name))
        return (True, "ok", "extra")

class OnlyPidAndForce:
    def terminate_process(self, pid, force=False):
        calls.append((pid, force, None))
        return (True, "sent without a name")
)";

// Returns the repr of a global of __main__, where kEngines ran; any failure is printed and yields
// "<error>", which then fails the comparison.
std::string repr_of(const char* name) {
    GilScope gil;
    // PyImport_AddModule gives a borrowed reference, so the PyRef borrows it.
    PyRef main = PyRef::borrow(PyImport_AddModule("__main__"));
    PyRef value(PyObject_GetAttrString(main.get(), name));
    PyRef text(value ? PyObject_Repr(value.get()) : nullptr);
    if (!text) {
        PyErr_Print();
        return "<error>";
    }
    return PyUnicode_AsUTF8(text.get());
}

// An instance of the named class from __main__, or a null reference after printing the error,
// which the caller's ASSERT_TRUE catches.
PyRef engine_object(const std::string& cls) {
    GilScope gil;
    PyRef main = PyRef::borrow(PyImport_AddModule("__main__"));
    PyRef type(PyObject_GetAttrString(main.get(), cls.c_str()));
    PyRef obj(type ? PyObject_CallNoArgs(type.get()) : nullptr);
    if (!obj) PyErr_Print();
    return obj;
}

// Empties both records so that each case sees only its own calls and hook reports.
void reset_records() {
    GilScope gil;
    if (PyRun_SimpleString("calls.clear(); hooked.clear()") != 0) PyErr_Print();
}

// A row whose name and display name may differ; the expectations show the engine gets the name
// ('firefox-bin'), not the display text ('Firefox (3)').
vyr::ProcessEntry process(long long pid, const char* name, const char* display) {
    vyr::ProcessEntry p;
    p.pid = pid;
    p.name = name;
    p.display_name = display;
    p.username = "ayse";
    p.status = "running";
    return p;
}

struct Case {
    const char* engine;
    bool force;
    const char* calls;   // repr of the calls the engine saw
    const char* hooked;  // repr of what reached sys.excepthook
    const char* footer;  // nullptr: the footer keeps its text
};

TEST(EngineAdapter, OneCallPerConfirmationAndErrorsReachTheHook) {
    // Each case makes one click; SignalsThenRaisesTypeError would answer "sent again" on a second
    // call, so its single recorded call shows that a failure is not retried.
    const Case cases[] = {
        {"Answers", false, "[(20, False, 'firefox-bin')]", "[]", "PID 20 artık çalışmıyor."},
        {"Answers", true, "[(20, True, 'firefox-bin')]", "[]", "PID 20 artık çalışmıyor."},
        {"Raises", false, "[(20, False, 'firefox-bin')]", "['ValueError: engine failed']", nullptr},
        {"SignalsThenRaisesTypeError", true, "[(20, True, 'firefox-bin')]", "['TypeError: late failure']",
         nullptr},
        {"ThreeValues", false, "[(20, False, 'firefox-bin')]", "['ValueError: a pair was expected']", nullptr},
        // The engine is asked with the name; one that does not take it fails once.
        {"OnlyPidAndForce", false, "[]",
         "[\"TypeError: OnlyPidAndForce.terminate_process() got an unexpected keyword argument "
         "'expected_name'\"]",
         nullptr},
    };
    vyr::test::FakeController monitor;
    vyr::test::ScriptedBoxes boxes;
    // Every confirmation is answered Yes, so each click reaches the engine.
    boxes.answer = QMessageBox::Yes;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + (c.force ? " force" : ""));
        reset_records();
        PyRef obj = engine_object(c.engine);
        ASSERT_TRUE(obj);
        // The adapter takes its own reference; it and `obj` are both released at the end of each
        // case.
        vyr::apppy::PyViewsEngine engine(obj.get());
        vyr::app::VyrProcessInspectorDialog insp(&engine, &monitor.store, &monitor);
        insp.set_message_boxes(&boxes);
        insp.show();
        // Two rows, so the selection has to pick pid 20 rather than the first row.
        insp.update_data(vyr::SystemMetricsSnapshot{},
                         {process(10, "bash", "bash"), process(20, "firefox-bin", "Firefox (3)")});
        QTableView* table = vyr::test::table_of(&insp);
        // Rows are found by the pid stored under Qt::UserRole in column 0, not by position.
        for (int r = 0; r < table->model()->rowCount(); ++r)
            if (vyr::test::cell(table, r, 0, Qt::UserRole).toLongLong() == 20) table->selectRow(r);
        auto footer = [&] { return vyr::test::shown_texts(&insp).last(); };
        // Kept so that the failing cases can check the footer did not change.
        const QString before = footer();

        QTest::mouseClick(vyr::test::with_text<QPushButton>(&insp, c.force ? "Zorla Kapat" : "Sonlandır"),
                          Qt::LeftButton);

        EXPECT_EQ(repr_of("calls"), c.calls);
        EXPECT_EQ(repr_of("hooked"), c.hooked);
        // A null expected footer means the text from before the click.
        EXPECT_EQ(footer().toStdString(), c.footer ? std::string(c.footer) : before.toStdString());
    }
}

// A child process whose name (the kernel's command name) is `name`: /bin/sleep
// started through a link of that name.
struct NamedChild : vyr::testing::ChildProcess {
    explicit NamedChild(const std::string& name) : ChildProcess("/bin/sleep", "60", name) {}
};

// Each name holds bytes that are not valid UTF-8, so it reaches Python only through the engine's
// escaping of undecodable bytes; the engine must still find the process by that name.
TEST(EngineAdapter, EndsAndKillsProcessesWhoseNamesAreNotUtf8) {
    struct NameCase {
        const char* name;
        bool force;
        int signal;
    };
    const NameCase cases[] = {
        {"\xff\x80" "bad", false, SIGTERM},
        {"\xff\x80" "bad", true, SIGKILL},
        {"lat\xe9n1", false, SIGTERM},
        {"lat\xe9n1", true, SIGKILL},
    };
    // The real engine module, found through the program folder that main puts at the front of
    // sys.path.
    PyRef engine_obj = [] {
        GilScope gil;
        PyRef module(PyImport_ImportModule("engine"));
        PyRef cls(module ? PyObject_GetAttrString(module.get(), "SystemMonitorEngine") : nullptr);
        PyRef obj(cls ? PyObject_CallNoArgs(cls.get()) : nullptr);
        if (!obj) PyErr_Print();
        return obj;
    }();
    ASSERT_TRUE(engine_obj);
    // One engine object serves both the process list and the end and kill calls, as
    // PyMonitorBackend shares it.
    vyr::apppy::PyTelemetrySource source(engine_obj.get());
    vyr::apppy::PyViewsEngine engine(engine_obj.get());
    vyr::test::FakeController monitor;
    vyr::test::ScriptedBoxes boxes;
    boxes.answer = QMessageBox::Yes;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.force ? "kill " : "end ") + c.name);
        NamedChild child(c.name);
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(child.started());
        // The row as the worker brings it: the engine's list, searched by pid.
        std::vector<vyr::ProcessEntry> rows = source.processes("workload", std::to_string(child.pid()), false, 75);
        vyr::app::VyrProcessInspectorDialog insp(&engine, &monitor.store, &monitor);
        insp.set_message_boxes(&boxes);
        insp.show();
        insp.update_data(vyr::SystemMetricsSnapshot{}, rows);
        QTableView* table = vyr::test::table_of(&insp);
        int row = -1;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            if (vyr::test::cell(table, r, 0, Qt::UserRole).toLongLong() == child.pid()) row = r;
        // The child must appear in the engine's list, or there is nothing to select.
        ASSERT_GE(row, 0);
        table->selectRow(row);

        QTest::mouseClick(vyr::test::with_text<QPushButton>(&insp, c.force ? "Zorla Kapat" : "Sonlandır"),
                          Qt::LeftButton);

        // The signal that actually ended the child: SIGTERM for end, SIGKILL for kill.
        EXPECT_EQ(child.ended_by(), c.signal);
        const QString footer = vyr::test::shown_texts(&insp).last();
        // Only the footer's ending, the engine's message for the signal, is compared.
        EXPECT_TRUE(footer.endsWith(QStringLiteral(") ") + (c.force ? QStringLiteral("zorla kapatıldı (SIGKILL).")
                                                                     : QStringLiteral("sonlandırma sinyali gönderildi (SIGTERM)."))))
            << footer.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the application object exists, so the tests run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // With 0, the runtime installs no signal handlers of its own.
    Py_InitializeEx(0);
    int rc = 1;
    {
        // Scoped so that the application goes before Py_FinalizeEx shuts the runtime down.
        vyr::shell::VyrApplication app(argc, argv);
        // Errors that the app contains go to sys.excepthook, which kEngines replaced with a hook
        // that records into `hooked`.
        vyr::shell::set_error_reporter(&vyr::apppy::report_to_excepthook);
        // The engine classes and records are defined in __main__, where repr_of and engine_object
        // look for them.
        if (PyRun_SimpleString(kEngines) != 0) return 1;
        // The engine module of the program folder, for its record types.
        PyObject* path = PySys_GetObject("path");  // borrowed
        PyRef dist(PyUnicode_FromString(VYR_DIST_DIR));
        // Inserted at index 0 so that `import engine` finds the program's own module first.
        if (!path || !dist || PyList_Insert(path, 0, dist.get()) < 0) return 1;
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        // Cleared while the application still exists, before the runtime it reports into goes.
        vyr::shell::set_error_reporter(nullptr);
    }
    // A failed finalization also fails the run.
    if (Py_FinalizeEx() < 0) rc = 1;
    return rc;
}
