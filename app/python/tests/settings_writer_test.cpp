// The settings store that the program builds from the engine's
// SettingsManager, over a manager whose writes wait for the test as a slow
// disk would hold them: on the GUI thread a change returns at once, events
// go on being handled and reads see the change while its write is held; the
// file then gets what a write on the spot would have given it; and a store
// that goes while a write is held finishes every pending write first. Over a
// manager whose file cannot be taken at first, a read on the GUI thread
// answers from memory, and the writer reads the file once it can be taken.
#include <Python.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "py_support.hpp"
#include "py_views_backend.hpp"

namespace {

namespace py = vyr::py;
using vyr::app::SettingValue;
using vyr::apppy::GilRelease;
using vyr::apppy::GilScope;
using vyr::apppy::PyRef;

// The engine's SettingsManager with every write held until `gate` opens, as a
// disk busy for a long time would hold it. Each write is recorded with the
// thread it ran on; a write on the GUI thread (the main thread) is not held,
// so that a store that writes there fails the test instead of waiting for ever.
const char kHeldManager[] = R"(
import threading, types
from pathlib import Path
import engine

class HeldSettings(engine.SettingsManager):
    gate = threading.Event()
    entered = threading.Semaphore(0)
    writes = []
    def set(self, key, value):
        on_gui = threading.current_thread() is threading.main_thread()
        HeldSettings.writes.append((key, value, "gui" if on_gui else "writer"))
        HeldSettings.entered.release()
        if not on_gui:
            HeldSettings.gate.wait()
        super().set(key, value)

app_names = types.ModuleType("app_names")
app_names.SettingsManager = HeldSettings
saved_paths = (engine.CONFIG_DIR, engine.SETTINGS_FILE)

# The engine's SettingsManager whose file cannot be taken while `failing`
# (no memory at the moment, as the runtime may lack it), so that it stays
# unread. Each take of the file is recorded with the thread it ran on; each
# set and _read_again releases `done` once it has returned. A read waits
# until `reading` is set, so that the test knows what the store holds while
# the read is asked but not yet taken (a bounded wait, so that a failed test
# does not leave the writer waiting for ever).
class Taking(dict):
    def clear(self):
        self.took()
        super().clear()
    def update(self, *args, **kwargs):
        self.took()
        super().update(*args, **kwargs)
    def took(self):
        if UnreadSettings.failing:
            raise MemoryError
        on_gui = threading.current_thread() is threading.main_thread()
        UnreadSettings.takes.append("gui" if on_gui else "writer")

class UnreadSettings(engine.SettingsManager):
    failing = True
    takes = []
    done = threading.Semaphore(0)
    reading = threading.Event()
    def __init__(self):
        self.data = Taking(self.DEFAULT_SETTINGS)
        self.load()
    def set(self, key, value):
        super().set(key, value)
        UnreadSettings.done.release()
    def _read_again(self):
        UnreadSettings.reading.wait(timeout=120)
        super()._read_again()
        UnreadSettings.done.release()

unread_names = types.ModuleType("unread_names")
unread_names.SettingsManager = UnreadSettings

def use_folder(folder):
    engine.CONFIG_DIR = Path(folder)
    engine.SETTINGS_FILE = Path(folder) / "settings.json"
)";

class HeldWrites : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        GilScope gil;
        ns_ = py::checked(PyDict_New());
        py::check(PyDict_SetItemString(ns_.get(), "__builtins__", PyEval_GetBuiltins()));
        run(kHeldManager);
        use_folder(folder_.path().toStdString() + "/held");
    }
    void TearDown() override {
        GilScope gil;
        run("engine.CONFIG_DIR, engine.SETTINGS_FILE = saved_paths");
    }

    // Runs `code` in the test's namespace (GIL held).
    void run(const std::string& code) {
        PyRef r(PyRun_String(code.c_str(), Py_file_input, ns_.get(), ns_.get()));
        if (!r) PyErr_Print();
        ASSERT_TRUE(r) << code;
    }
    // repr() of `expression` in the test's namespace.
    std::string eval(const std::string& expression) {
        GilScope gil;
        PyRef value(PyRun_String(expression.c_str(), Py_eval_input, ns_.get(), ns_.get()));
        PyRef text(value ? PyObject_Repr(value.get()) : nullptr);
        if (!text) {
            PyErr_Print();
            return "<error>";
        }
        return PyUnicode_AsUTF8(text.get());
    }
    void use_folder(const std::string& folder) {
        GilScope gil;
        py::check(PyDict_SetItemString(ns_.get(), "folder", vyr::apppy::text(folder).get()));
        run("use_folder(folder)");
    }
    // Waits until the next write has begun (the GIL is released meanwhile).
    void wait_for_write() {
        GilScope gil;
        run("HeldSettings.entered.acquire()");
    }
    void open_gate(bool open) {
        GilScope gil;
        run(open ? "HeldSettings.gate.set()" : "HeldSettings.gate.clear()");
    }
    std::unique_ptr<vyr::app::SettingsStore> make_store(const char* names = "app_names") {
        GilScope gil;
        vyr::apppy::PyMonitorBackend backend(PyDict_GetItemString(ns_.get(), names));
        return backend.make_settings();
    }
    void run_with_gil(const std::string& code) {
        GilScope gil;
        run(code);
    }
    // Waits until the next set or _read_again of UnreadSettings has returned
    // (the GIL is released meanwhile); false after two minutes without one.
    bool wait_done() { return eval("UnreadSettings.done.acquire(timeout=120)") == "True"; }
    std::string file(const std::string& name) {
        std::ifstream in(folder_.path().toStdString() + "/" + name + "/settings.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QTemporaryDir folder_;
    PyRef ns_;
};

TEST_F(HeldWrites, TheGuiThreadGoesOnAndTheFileGetsEachKeysLastValueInOrder) {
    std::unique_ptr<vyr::app::SettingsStore> store = make_store();
    {
        // The GUI thread as the event loop runs it, without the GIL.
        GilRelease nogil;
        store->set("x", SettingValue(10));
        wait_for_write();
        store->set("y", SettingValue(20));
        store->set("x", SettingValue(11));
        store->set("new_b", SettingValue(1));
        store->set("x", SettingValue(12));
        store->set("new_a", SettingValue("a"));
        store->set("new_b", SettingValue(3));

        QEventLoop loop;
        bool handled = false;
        QTimer::singleShot(0, &loop, [&] {
            handled = true;
            loop.quit();
        });
        loop.exec();
        EXPECT_TRUE(handled);
        EXPECT_EQ(store->get("x"), SettingValue(12));
        EXPECT_EQ(store->get("y"), SettingValue(20));
        EXPECT_EQ(store->get("new_b"), SettingValue(3));
        EXPECT_EQ(store->get("always_on_top"), SettingValue(true));
        EXPECT_EQ(eval("HeldSettings.writes"), "[('x', 10, 'writer')]");
        EXPECT_EQ(file("held"), "");

        open_gate(true);
        store->flush();
    }
    EXPECT_EQ(eval("HeldSettings.writes"),
              "[('x', 10, 'writer'), ('y', 20, 'writer'), ('x', 12, 'writer'), ('new_b', 3, 'writer'), "
              "('new_a', 'a', 'writer')]");
    EXPECT_EQ(store->get("x"), SettingValue(12));
    // The same changes written one by one, on the spot, give the same file.
    const std::string held = file("held");
    use_folder(folder_.path().toStdString() + "/direct");
    {
        GilScope gil;
        run("m = engine.SettingsManager()\n"
            "for k, v in [('x', 10), ('y', 20), ('x', 11), ('new_b', 1), ('x', 12), ('new_a', 'a'), ('new_b', 3)]:\n"
            "    m.set(k, v)\n");
    }
    EXPECT_NE(held, "");
    EXPECT_EQ(held, file("direct"));
}

TEST_F(HeldWrites, AStoreThatGoesWhileAWriteIsHeldFinishesEveryWriteFirst) {
    std::unique_ptr<vyr::app::SettingsStore> store = make_store();
    {
        GilRelease nogil;
        store->set("locked", SettingValue(true));
        wait_for_write();
        store->set("bg_alpha", SettingValue(40));
        store->set("locked", SettingValue(false));
    }
    // The program lets the window go with the GIL held. The gate opens only
    // once the store has let go of the GIL to wait for its writer.
    std::thread opener([this] { open_gate(true); });
    store.reset();
    const std::string written = file("held");  // read before anything else may run
    {
        GilRelease nogil;
        opener.join();
    }
    EXPECT_EQ(eval("HeldSettings.writes"),
              "[('locked', True, 'writer'), ('bg_alpha', 40, 'writer'), ('locked', False, 'writer')]");
    {
        GilScope gil;
        py::check(PyDict_SetItemString(ns_.get(), "written", vyr::apppy::text(written).get()));
        run("import json\nwritten = json.loads(written)");
    }
    EXPECT_EQ(eval("[written['locked'], written['bg_alpha']]"), "[False, 40]");
}

TEST_F(HeldWrites, AFileThatCouldNotBeReadIsReadByTheWriterNeverOnTheGuiThread) {
    const std::string folder = folder_.path().toStdString() + "/unread";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string saved = "{\"x\": 7, \"bg_alpha\": 65}";
    std::ofstream(folder + "/settings.json") << saved;
    use_folder(folder);
    std::unique_ptr<vyr::app::SettingsStore> store = make_store("unread_names");
    {
        GilRelease nogil;
        // Set while the file cannot be taken: nothing is written over it.
        store->set("x", SettingValue(10));
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(file("unread"), saved);
        // Now it can be taken. A read on the GUI thread answers from memory,
        // and asks the writer to read the file, which it does once let.
        run_with_gil("UnreadSettings.failing = False");
        EXPECT_EQ(store->get("bg_alpha", SettingValue(210)), SettingValue(210));
        EXPECT_EQ(store->get("x"), SettingValue(10));
        run_with_gil("UnreadSettings.reading.set()");
        ASSERT_TRUE(wait_done());
        // The file's values, under the one set meanwhile, which is written.
        EXPECT_EQ(store->get("bg_alpha", SettingValue(210)), SettingValue(65));
        EXPECT_EQ(store->get("x"), SettingValue(10));
        store->flush();
    }
    EXPECT_EQ(eval("UnreadSettings.takes"), "['writer', 'writer']");
    {
        GilScope gil;
        py::check(PyDict_SetItemString(ns_.get(), "written", vyr::apppy::text(file("unread")).get()));
        run("import json\nwritten = json.loads(written)");
    }
    EXPECT_EQ(eval("[written['x'], written['bg_alpha']]"), "[10, 65]");
}

}  // namespace
