// The process inspector under test, as the tests of its parts meet it: a
// window with fakes of its controller, settings, engine and boxes, sample
// measurements and process rows, and what the window shows of them. Shared
// by the tests of the window, of its process table and of its footer.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vyr/app/inspector.hpp"

namespace vyr::test {

inline const QStringList kColumnTitles{"PID",   "Program / İşlem Adı", "Kullanıcı", "Genel Yük",
                                       "CPU %", "RAM (MB / %)",        "Swap (MB)", "Disk G/Ç (Toplam)"};

inline ProcessEntry proc(long long pid, const char* name, const char* display = nullptr) {
    ProcessEntry p;
    p.pid = pid;
    p.name = name;
    p.display_name = display ? display : name;
    p.username = "ayse";
    p.status = "running";
    p.cmdline = std::string("/usr/bin/") + name;
    return p;
}

inline SystemMetricsSnapshot sample() {
    SystemMetricsSnapshot s;
    s.overall_workload_percent = 41.25;
    s.workload_label = "Dengeli";
    s.uptime_str = "1 gün 02:03";
    s.cpu_percent = 23.45;
    s.cpu_freq_mhz = 2400.0;
    s.cpu_count_physical = 4;
    s.cpu_count_logical = 8;
    s.cpu_per_core = {10.5, 11.5, 3, 4, 5, 6, 7, 99.6};
    s.ram_percent = 46.65;
    s.ram_used_gb = 7.125;
    s.ram_total_gb = 15.5;
    s.ram_avail_gb = 8.375;
    s.ram_cached_gb = 2.5;
    s.disk_percent = 50.05;
    s.disk_used_gb = 237.6;
    s.disk_total_gb = 475.3;
    s.disk_free_gb = 237.7;
    s.disk_read_mb_s = 1.125;
    s.disk_write_mb_s = 0.5;
    s.swap_percent = 2.5;
    s.swap_used_gb = 0.05;
    s.swap_used_mb = 51.2;
    s.swap_total_gb = 2.0;
    s.swap_free_gb = 1.95;
    s.swap_sin_mb = 10.5;
    s.swap_sout_mb = 11.5;
    auto part = [](const char* mount, const char* dev, double used, double total, double pct) {
        DiskPartitionInfo p;
        p.mountpoint = mount;
        p.device = dev;
        p.used_gb = used;
        p.total_gb = total;
        p.percent = pct;
        return p;
    };
    s.partitions = {part("/", "/dev/sda1", 237.6, 475.3, 50.0), part("/boot", "/dev/sda2", 0.25, 1.0, 25.0),
                    part("/home", "/dev/sdb1", 100.0, 900.0, 11.1), part("/mnt/x", "/dev/sdc1", 1, 2, 50)};
    return s;
}

inline QString readable(QString s) {
    s.remove(QChar(0x2068));
    s.remove(QChar(0x2069));
    return s;
}

// Whether each character from `from` up to `to` of `layout` stands right of
// the one before it on its line.
inline bool reads_left_to_right(const QTextLayout& layout, int from, int to) {
    for (int i = from; i + 1 < to; ++i) {
        const QTextLine line = layout.lineForTextPosition(i);
        if (line.lineNumber() != layout.lineForTextPosition(i + 1).lineNumber()) continue;
        if (!(line.cursorToX(i) < line.cursorToX(i + 1))) return false;
    }
    return true;
}

// The same for the characters of `doc` from `from` on, paragraph by paragraph.
inline bool reads_left_to_right(const QTextDocument& doc, int from) {
    doc.size();  // laid out
    for (QTextBlock b = doc.findBlock(from); b.isValid(); b = b.next())
        if (!reads_left_to_right(*b.layout(), std::max(0, from - b.position()), b.length() - 1)) return false;
    return true;
}

// Whether `c` breaks a line where it is laid out, or makes a new paragraph.
inline bool breaks_a_line(QChar c) {
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

// `s` with each character that breaks a line as a space.
inline QString breaks_as_spaces(QString s) {
    for (QChar& c : s)
        if (breaks_a_line(c)) c = QLatin1Char(' ');
    return s;
}

// Whether `c` is an explicit direction control: embeddings, overrides,
// isolates, their ends, and the three marks.
inline bool directs(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

// `s` as the inspector shows a text of the system: each character that
// breaks a line as a space, each direction control as U+FFFD.
inline QString as_shown(QString s) {
    for (QChar& c : s)
        if (directs(c)) c = QChar(QChar::ReplacementCharacter);
    return breaks_as_spaces(s);
}

// Whether `text`, laid out on one line in `font` and `direction`, shows its
// last `tail_size` characters (from the apostrophe that closes a process
// name) each right of the one before it, and right of the whole name.
inline bool rest_follows_the_name(const QString& text, int tail_size, const QFont& font,
                                  Qt::LayoutDirection direction = Qt::LeftToRight) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const int rest = text.size() - tail_size + 1;  // past the closing apostrophe
    for (int i = 1; i < rest - 1; ++i)
        if (!(line.cursorToX(i) <= line.cursorToX(rest))) return false;
    return reads_left_to_right(layout, rest, text.size());
}

// The base of the test classes: a fresh window for each test, and its parts
// as the tests reach them.
class InspectorFixture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vyr::test::load_roboto(); }
    void init() {
        monitor = std::make_unique<FakeController>();
        engine = std::make_unique<FakeEngine>();
        boxes = ScriptedBoxes();
        make();
    }
    void cleanup() {
        insp.reset();
        engine.reset();
        monitor.reset();
    }

protected:
    std::unique_ptr<FakeController> monitor;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<vyr::app::VyrProcessInspectorDialog> insp;
    ScriptedBoxes boxes;

    void make() {
        insp = std::make_unique<vyr::app::VyrProcessInspectorDialog>(engine.get(), &monitor->store, monitor.get());
        insp->set_message_boxes(&boxes);
    }
    void fill(const std::vector<ProcessEntry>& procs) { insp->update_data(sample(), procs); }
    QTableView* table() const { return vyr::test::table_of(insp.get()); }
    QStringList pids() const { return vyr::test::column_texts(table(), 0); }
    void select_pid(long long pid) {
        for (int r = 0; r < table()->model()->rowCount(); ++r)
            if (vyr::test::cell(table(), r, 0, Qt::UserRole).toLongLong() == pid) vyr::test::click_row(table(), r);
    }
    int selected_row() const {
        const auto rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    QPushButton* button(const char* text) const {
        return vyr::test::with_text<QPushButton>(insp.get(), QString::fromUtf8(text));
    }
    QCheckBox* group_box() const { return insp->findChild<QCheckBox*>(); }
    QLineEdit* search_field() const { return insp->findChild<QLineEdit*>(); }
    // The window's lines of text, top to bottom: heading, hint, the two
    // summary lines, footer.
    QStringList lines() const {
        QApplication::processEvents();  // laid out as shown
        return vyr::test::shown_texts(insp.get());
    }
    QString heading() const { return lines().value(0); }
    QString summary_primary() const { return lines().value(2); }
    QString summary_secondary() const { return lines().value(3); }
    // The footer's text as it is set, and as it reads: without the marks
    // that keep a process name apart for the bidirectional algorithm.
    QString raw_footer() const { return lines().value(4); }
    QString footer() const { return readable(raw_footer()); }
    QLabel* footer_label() const { return vyr::test::with_text<QLabel>(insp.get(), raw_footer()); }
    // Ends the process of `pid`, the one row, with the engine answering `message`.
    void end_with_answer(long long pid, const QString& message) {
        insp->show();
        fill({proc(pid, "x")});
        select_pid(pid);
        boxes.answer = QMessageBox::Yes;
        engine->result = {true, message.toStdString()};
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QCOMPARE(engine->terminations.size(), std::size_t(1));
    }
};

}  // namespace vyr::test
