// The inspector's process table as its user meets it: the columns at the
// window's size, each cell's text, colour and font, refreshes that rewrite
// only what changed and fit the columns again, and the process id and name
// each row keeps for the end and kill actions.
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <algorithm>

#include <utility>
#include <vector>

#include "inspector_fixture.hpp"
#include "vyr/app/drawing.hpp"

using namespace vyr::app;
using namespace vyr::test;
using vyr::ProcessEntry;

Q_DECLARE_METATYPE(vyr::ProcessEntry)
Q_DECLARE_METATYPE(std::vector<vyr::ProcessEntry>)

namespace {

// The text of the tool tip the table shows while the pointer rests on a
// cell; empty when it shows none.
QString tooltip_at(QTableView* t, int row, int column) {
    const QPoint at = t->visualRect(t->model()->index(row, column)).center();
    QToolTip::hideText();
    // A tip being hidden stays on the screen for a moment.
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return QStringLiteral("a tip stayed");
    QHelpEvent help(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
    QApplication::sendEvent(t->viewport(), &help);
    QString text;
    if (QToolTip::isVisible()) {
        QTextDocument doc;
        doc.setHtml(QToolTip::text());
        text = doc.toPlainText();
    }
    QToolTip::hideText();
    return text;
}

// Three rows with every column in use.
std::vector<ProcessEntry> three() {
    std::vector<ProcessEntry> out{proc(101, "firefox-bin", "Firefox (3)"), proc(202, "code", "Code"),
                                  proc(303, "bash")};
    for (std::size_t i = 0; i < out.size(); ++i) {
        ProcessEntry& e = out[i];
        e.workload_score = 40.0 - 15 * double(i);
        e.cpu_percent = 30.0 - 11 * double(i);
        e.ram_mb = 900.0 / double(i + 1);
        e.ram_percent = 12.0 / double(i + 1);
        e.disk_rw_kb_s = 2048.0 / double(i + 1);
        e.disk_total_mb = 50;
    }
    return out;
}

}  // namespace

class ProcessTableTest : public vyr::test::InspectorFixture {
    Q_OBJECT

private slots:
    // At the window's designed size the name column shows at least 20
    // characters of the row font, and every column title and figure is whole:
    // the columns that fit their contents give it the room. A user name too
    // long for the room the others leave is cut, whole in its tool tip. The
    // figures of a very busy process cut the user column's title too and
    // leave the name column its title alone. The table never scrolls sideways.
    void nameColumnAtTheDesignedSize_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("wide");  // figures of a very busy process
        QTest::newRow("780 px") << 780 << QByteArray("root") << false << false;
        QTest::newRow("776 px, small screen") << 776 << QByteArray("ayse") << false << false;
        QTest::newRow("a system user") << 780 << QByteArray("systemd-timesync") << true << false;
        QTest::newRow("a user of 24 characters") << 780 << QByteArray("kullanici-adi-24-harfli.") << true << false;
        QTest::newRow("a user of 24 characters, small screen")
            << 776 << QByteArray("ayse.yilmaz.muhasebe.ist") << true << false;
        QTest::newRow("wide figures, a user of 24 characters")
            << 776 << QByteArray("ayse.yilmaz.muhasebe.ist") << true << true;
    }
    void nameColumnAtTheDesignedSize() {
        QFETCH(int, width);
        QFETCH(QByteArray, user);
        QFETCH(bool, cut);
        QFETCH(bool, wide);
        QFontDatabase::addApplicationFont(QStringLiteral(VYR_TEST_INTER));
        make();
        insp->resize(width, 530);
        insp->show();
        QVERIFY(QTest::qWaitForWindowExposed(insp.get()));
        // Rows as a busy machine lists them, with pids of 7 digits.
        const QStringList names{"Vyr_Sistem_Zuvedadu", "gnome-shell-calendar", "cc1plus (12 işlem)",
                                "process_manager", "Vyr_Sistem_Zuvedadu (300 işlem)"};
        std::vector<ProcessEntry> rows;
        for (int i = 0; i < 20; ++i) {
            ProcessEntry e = proc(2453712 + i, "x", names[i % names.size()].toUtf8().constData());
            e.username = i == 2 ? user.toStdString() : "root";
            e.workload_score = 93.5;
            e.cpu_percent = 59.5;
            e.ram_mb = 2209;
            e.ram_percent = 9.2;
            e.disk_rw_kb_s = 26.34 * 1024;
            e.disk_total_mb = 1005;
            if (wide && i == 2) {
                e.workload_score = e.cpu_percent = 799.5;
                e.ram_mb = 12345;
                e.ram_percent = 75.3;
                e.disk_rw_kb_s = 123.45 * 1024;
                e.disk_total_mb = 123456;
            }
            rows.push_back(e);
        }
        fill(rows);
        QApplication::processEvents();
        QTableView* t = table();
        QHeaderView* hdr = t->horizontalHeader();
        const QFont row_font = vyr::test::cell(t, 0, 1, Qt::FontRole).value<QFont>();
        QVERIFY2(wide || t->columnWidth(1) >= 20 * QFontMetricsF(row_font).averageCharWidth(),
                 qPrintable(QString::number(t->columnWidth(1))));
        QCOMPARE(hdr->length(), t->viewport()->width());
        QVERIFY(!t->horizontalScrollBar()->isVisible());
        // Names of up to 20 characters and the figures are shown whole, not cut short.
        QStringList shown;
        for (const auto& painted : vyr::test::painting_of(t->viewport()).texts) shown << painted.text;
        for (const QString& name : names.mid(0, wide ? 0 : 4))
            QVERIFY2(shown.contains(name), qPrintable(shown.join('|')));
        for (int c : {0, 3, 4, 5, 6, 7}) {
            const QString figure = vyr::test::cell(t, 2, c).toString();
            QVERIFY2(shown.contains(figure), qPrintable(figure + QStringLiteral(" in ") + shown.join('|')));
        }
        // The user name is whole, or cut with "…" and whole in the cell's tool tip.
        const QString name = QString::fromUtf8(user);
        QCOMPARE(shown.contains(name), !cut);
        if (cut)
            QVERIFY2(std::any_of(shown.begin(), shown.end(),
                                 [&](const QString& s) {
                                     return s.endsWith(QChar(0x2026)) && name.startsWith(s.chopped(1));
                                 }),
                     qPrintable(shown.join('|')));
        QCOMPARE(tooltip_at(t, 2, 2), cut ? name : QString());
        QCOMPARE(tooltip_at(t, 3, 2), QString());  // "root" is whole
        // Each title lies within its own section.
        const auto titles = vyr::test::painting_of(hdr).texts;
        for (int c = 0; c < kColumnTitles.size(); ++c) {
            const int left = hdr->sectionViewportPosition(c);
            if (wide && c == 2) continue;  // the user column's title may be cut
            const auto it = std::find_if(titles.begin(), titles.end(),
                                         [&](const auto& p) { return p.text == kColumnTitles[c]; });
            QVERIFY2(it != titles.end(), qPrintable(kColumnTitles[c]));
            QVERIFY2(it->at.x() >= left && it->at.x() + it->width <= left + hdr->sectionSize(c),
                     qPrintable(QStringLiteral("%1: %2 + %3 in %4 + %5")
                                    .arg(kColumnTitles[c]).arg(it->at.x()).arg(it->width).arg(left)
                                    .arg(hdr->sectionSize(c))));
        }
    }

    void cells_data() {
        QTest::addColumn<ProcessEntry>("entry");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        auto p = [](auto change) {
            ProcessEntry e = proc(4242, "firefox-bin", "Firefox (3)");
            e.disk_total_mb = 2.5;
            change(e);
            return e;
        };
        auto same = [](ProcessEntry&) {};
        QTest::newRow("pid") << p(same) << 0 << "4242" << "#475569";
        QTest::newRow("display name") << p(same) << 1 << "Firefox (3)" << "#0F172A";
        QTest::newRow("user") << p(same) << 2 << "ayse" << "#475569";
        QTest::newRow("score 30 red") << p([](auto& e) { e.workload_score = 30; }) << 3 << "30.0 p" << "#DC2626";
        QTest::newRow("score 12 amber") << p([](auto& e) { e.workload_score = 12; }) << 3 << "12.0 p" << "#D97706";
        QTest::newRow("score below 12 green") << p([](auto& e) { e.workload_score = 11.99; }) << 3 << "12.0 p"
                                              << "#15803D";
        QTest::newRow("cpu 25 red") << p([](auto& e) { e.cpu_percent = 25; }) << 4 << "%25.0" << "#DC2626";
        QTest::newRow("cpu 8 blue") << p([](auto& e) { e.cpu_percent = 8; }) << 4 << "%8.0" << "#0284C7";
        QTest::newRow("cpu below 8 slate") << p([](auto& e) { e.cpu_percent = 7.95; }) << 4 << "%8.0" << "#334155";
        QTest::newRow("ram 10 indigo") << p([](auto& e) {
            e.ram_percent = 10;
            e.ram_mb = 512.5;
        }) << 5 << "512 MB (%10.0)" << "#4F46E5";
        QTest::newRow("ram below 10 slate") << p([](auto& e) {
            e.ram_percent = 9.95;
            e.ram_mb = 513.5;
        }) << 5 << "514 MB (%9.9)" << "#334155";
        QTest::newRow("swap 0 grey") << p(same) << 6 << "0.0 MB" << "#475569";
        QTest::newRow("swap above 0 violet") << p([](auto& e) { e.swap_mb = 0.04; }) << 6 << "0.0 MB" << "#7C3AED";
        QTest::newRow("io 1024 in MB/s") << p([](auto& e) { e.disk_rw_kb_s = 1024; }) << 7 << "1.00 MB/s (2 MB)"
                                         << "#D97706";
        QTest::newRow("io 0.5 is 0 KB/s") << p([](auto& e) { e.disk_rw_kb_s = 0.5; }) << 7 << "0 KB/s (2 MB)"
                                          << "#475569";
        QTest::newRow("io 0.6 rounds to 1 KB/s") << p([](auto& e) { e.disk_rw_kb_s = 0.6; }) << 7 << "1 KB/s (2 MB)"
                                                 << "#475569";
        QTest::newRow("io 100 grey") << p([](auto& e) { e.disk_rw_kb_s = 100; }) << 7 << "100 KB/s (2 MB)"
                                     << "#475569";
        QTest::newRow("io above 100 amber") << p([](auto& e) { e.disk_rw_kb_s = 100.5; }) << 7 << "100 KB/s (2 MB)"
                                            << "#D97706";
        QTest::newRow("io 1023.9 still KB/s") << p([](auto& e) { e.disk_rw_kb_s = 1023.9; }) << 7
                                              << "1024 KB/s (2 MB)" << "#D97706";
    }
    void cells() {
        QFETCH(ProcessEntry, entry);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        insp->show();
        fill({entry});
        QTableView* t = table();
        QCOMPARE(t->model()->rowCount(), 1);
        QCOMPARE(vyr::test::cell(t, 0, column).toString(), text);
        QCOMPARE(vyr::test::cell(t, 0, column, Qt::ForegroundRole).value<QBrush>().color(), QColor(colour));
        QCOMPARE(vyr::test::cell(t, 0, column, Qt::FontRole).value<QFont>(), make_clean_font(10));
        const QVariant align = vyr::test::cell(t, 0, column, Qt::TextAlignmentRole);
        if (column == 1)
            QVERIFY(!align.isValid());  // the table's own alignment
        else
            QCOMPARE(align.toInt(), column == 0 || column == 2 ? int(Qt::AlignCenter)
                                                               : int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(t->rowHeight(0), 28);
        // As painted: the text in its colour.
        QCOMPARE(vyr::test::painting_of(t->viewport()).colour_of(text), QColor(colour));
    }

    // A refresh writes only the cells whose text, colour or hidden data
    // changed; the others are left alone (no change signal, no repaint).
    void onlyChangedCellsAreRewritten_data() {
        QTest::addColumn<std::vector<ProcessEntry>>("after");
        QTest::addColumn<QStringList>("changed");  // "row,column"
        QTest::addColumn<bool>("texts");           // a text changes: columns may be fitted anew
        const std::vector<ProcessEntry> same = three();
        QTest::newRow("nothing changes") << same << QStringList{} << false;
        auto cpu = same;
        cpu[1].cpu_percent = 19.04;  // "%19.0" in blue, as before
        QTest::newRow("a figure that shows the same") << cpu << QStringList{} << false;
        cpu[1].cpu_percent = 25.0;  // "%25.0" in red
        QTest::newRow("one figure and its colour") << cpu << QStringList{"1,4"} << true;
        auto colour = same;
        colour[0].swap_mb = 0.01;  // "0.0 MB" in violet
        QTest::newRow("a colour alone") << colour << QStringList{"0,6"} << false;
        auto status = same;
        status[2].status = "stopped";
        QTest::newRow("the tool tip of a name") << status << QStringList{"2,1"} << false;
        auto swapped = same;
        std::swap(swapped[0], swapped[1]);
        QStringList both;
        for (int r : {0, 1})
            for (int c : {0, 1, 3, 4, 5, 7}) both << QStringLiteral("%1,%2").arg(r).arg(c);  // user and swap alike
        QTest::newRow("two rows change places") << swapped << both << true;
        auto renamed = same;
        renamed[2].name = "bash-5";  // shown name unchanged, the name kept for the end action changes
        QTest::newRow("the kept process name") << renamed << QStringList{"2,0"} << false;
        QTest::newRow("a row dropped") << std::vector<ProcessEntry>(same.begin(), same.begin() + 2) << QStringList{}
                                       << true;
    }
    void onlyChangedCellsAreRewritten() {
        QFETCH(std::vector<ProcessEntry>, after);
        QFETCH(QStringList, changed);
        QFETCH(bool, texts);
        insp->resize(1200, 530);
        insp->show();
        QVERIFY(QTest::qWaitForWindowExposed(insp.get()));
        fill(three());
        {
            // Until the first fill is painted whole, however slow the machine:
            // a loaded machine can leave a late paint behind one quiet pause.
            vyr::test::PaintCounter settling(table()->viewport());
            for (int quiet = 0; quiet < 4;) {
                settling.count = 0;
                QTest::qWait(50);
                quiet = settling.count > 0 ? 0 : quiet + 1;
            }
        }
        QAbstractItemModel* model = table()->model();
        QSet<QString> written;
        QObject listening;  // the connections end with it, whatever check fails
        connect(model, &QAbstractItemModel::dataChanged, &listening, [&](const QModelIndex& a, const QModelIndex& b) {
            for (int r = a.row(); r <= b.row(); ++r)
                for (int c = a.column(); c <= b.column(); ++c) written << QStringLiteral("%1,%2").arg(r).arg(c);
        });
        int rebuilt = 0;
        connect(model, &QAbstractItemModel::modelReset, &listening, [&] { ++rebuilt; });
        connect(model, &QAbstractItemModel::layoutChanged, &listening, [&] { ++rebuilt; });
        vyr::test::PaintCounter painted(table()->viewport());
        vyr::test::PaintCounter header_painted(table()->horizontalHeader()->viewport());
        fill(after);
        QTest::qWait(50);
        QCOMPARE(written, QSet<QString>(changed.begin(), changed.end()));
        QCOMPARE(rebuilt, 0);
        if (after.size() == three().size() && changed.isEmpty())
            QCOMPARE(painted.count, 0);  // nothing to show anew
        else
            QVERIFY(painted.count > 0);
        if (!texts) QCOMPARE(header_painted.count, 0);  // no column is fitted again
        QCOMPARE(pids(), [&] {
            QStringList out;
            for (const ProcessEntry& e : after) out << QString::number(e.pid);
            return out;
        }());
    }

    void aRefreshShowsWhatAFirstFillShows_data() {
        QTest::addColumn<std::vector<ProcessEntry>>("before");
        QTest::addColumn<std::vector<ProcessEntry>>("after");
        auto hot = [](long long pid, const char* name) {
            ProcessEntry e = proc(pid, name, "Sıcak <i>iş</i>");
            e.workload_score = 45;
            e.cpu_percent = 60;
            e.ram_percent = 20;
            e.ram_mb = 2048;
            e.swap_mb = 12;
            e.disk_rw_kb_s = 4096;
            e.disk_total_mb = 900;
            e.username = "root";
            e.status = "sleeping";
            return e;
        };
        auto calm = [](long long pid, const char* name) {
            ProcessEntry e = proc(pid, name);
            e.workload_score = 1;
            e.cpu_percent = 0.5;
            return e;
        };
        QTest::newRow("every value changes") << std::vector<ProcessEntry>{hot(1, "a"), calm(2, "b")}
                                             << std::vector<ProcessEntry>{calm(3, "c"), hot(4, "d")};
        QTest::newRow("rows added") << std::vector<ProcessEntry>{hot(1, "a")}
                                    << std::vector<ProcessEntry>{calm(1, "a"), hot(2, "b"), calm(3, "c")};
        QTest::newRow("rows dropped") << std::vector<ProcessEntry>{hot(1, "a"), hot(2, "b"), hot(3, "c")}
                                      << std::vector<ProcessEntry>{calm(2, "b")};
        QTest::newRow("nothing changes") << std::vector<ProcessEntry>{hot(1, "a"), calm(2, "b")}
                                         << std::vector<ProcessEntry>{hot(1, "a"), calm(2, "b")};
    }
    void aRefreshShowsWhatAFirstFillShows() {
        // Cells are changed in place from one refresh to the next: nothing of
        // the earlier rows may stay behind.
        QFETCH(std::vector<ProcessEntry>, before);
        QFETCH(std::vector<ProcessEntry>, after);
        insp->show();
        fill(before);
        fill(after);
        VyrProcessInspectorDialog fresh(engine.get(), &monitor->store, monitor.get());
        fresh.show();
        fresh.update_data(sample(), after);
        QTableView* got = table();
        QTableView* want = vyr::test::table_of(&fresh);
        QCOMPARE(got->model()->rowCount(), want->model()->rowCount());
        QApplication::processEvents();
        // A refresh keeps widths that still hold the contents; the window's
        // next width sets them as a first fill does.
        for (int c = 0; c < kColumnTitles.size(); ++c) QVERIFY(got->columnWidth(c) >= want->columnWidth(c) || c == 1);
        insp->resize(insp->width() + 20, insp->height());
        fresh.resize(insp->size());
        QApplication::processEvents();
        for (int c = 0; c < kColumnTitles.size(); ++c) QCOMPARE(got->columnWidth(c), want->columnWidth(c));
        const int roles[] = {Qt::DisplayRole, Qt::ForegroundRole, Qt::FontRole, Qt::TextAlignmentRole,
                             Qt::ToolTipRole, Qt::UserRole, VyrProcessInspectorDialog::ProcessNameRole};
        for (int r = 0; r < want->model()->rowCount(); ++r) {
            QCOMPARE(got->rowHeight(r), want->rowHeight(r));
            for (int c = 0; c < kColumnTitles.size(); ++c)
                for (int role : roles)
                    QVERIFY2(vyr::test::cell(got, r, c, role) == vyr::test::cell(want, r, c, role),
                             qPrintable(QStringLiteral("row %1 column %2 role %3").arg(r).arg(c).arg(role)));
        }
    }

    // A column grows when its widest cell no longer fits it, and keeps its
    // width while the window keeps its own: narrower contents leave the
    // header as it is until the window's width changes.
    void columnsFitTheirContentsAfterEachRefresh() {
        // Wide enough for every column's contents whatever the fonts, so the
        // name column has room left to take.
        insp->resize(1200, 530);
        insp->show();
        QTableView* t = table();
        QHeaderView* hdr = t->horizontalHeader();
        ProcessEntry e = proc(7, "x");
        fill({e});
        const int narrow = t->columnWidth(2);
        e.username = "çok-uzun-bir-kullanıcı-adı";
        fill({e});
        const int wide = t->columnWidth(2);
        QVERIFY2(wide > narrow + 50, qPrintable(QStringLiteral("%1 -> %2").arg(narrow).arg(wide)));
        QVERIFY(wide >= QFontMetrics(make_clean_font(10)).horizontalAdvance(qs(e.username)));
        e.username = "ayse";
        fill({e});
        QCOMPARE(t->columnWidth(2), wide);
        // The name column takes the rest of the width.
        QCOMPARE(hdr->length(), t->viewport()->width());
        insp->resize(1180, 530);
        QApplication::processEvents();
        QCOMPARE(t->columnWidth(2), narrow);
        QCOMPARE(hdr->length(), t->viewport()->width());
    }

    // From one refresh to the next the figures change, and the header stays
    // still: at the designed size no width changes and the header is not
    // painted again while every figure fits its column; a figure wider than
    // its column widens it, within the width, and the others stay.
    void theHeaderStaysStillFromRefreshToRefresh() {
        insp->resize(780, 530);
        insp->show();
        QVERIFY(QTest::qWaitForWindowExposed(insp.get()));
        QTableView* t = table();
        QHeaderView* hdr = t->horizontalHeader();
        auto rows = [](double cpu, double io_kb_s, double io_total_mb) {
            std::vector<ProcessEntry> out;
            for (int i = 0; i < 30; ++i) {
                ProcessEntry e = proc(24500 + i, "x", "gnome-shell");
                e.username = i == 3 ? "systemd-timesync" : "ayse";
                e.cpu_percent = cpu / (i + 1);
                e.workload_score = cpu / (i + 1);
                e.ram_mb = 2209.0 / (i + 1);
                e.ram_percent = 9.2;
                e.disk_rw_kb_s = io_kb_s / (i + 1);
                e.disk_total_mb = io_total_mb;
                out.push_back(e);
            }
            return out;
        };
        fill(rows(99.5, 26.34 * 1024, 1005));
        QApplication::processEvents();
        auto widths = [&] {
            QList<int> out;
            for (int c = 0; c < kColumnTitles.size(); ++c) out << hdr->sectionSize(c);
            return out;
        };
        const QList<int> first = widths();
        QCOMPARE(hdr->length(), t->viewport()->width());
        insp->repaint();  // what the first fill left to paint is painted now
        {
            vyr::test::PaintCounter header_painted(hdr->viewport());
            for (const double cpu : {5.0, 42.0, 0.0, 99.5}) {
                fill(rows(cpu, cpu * 10, 12));
                QApplication::processEvents();
                QCOMPARE(widths(), first);
            }
            QCOMPARE(header_painted.count, 0);
        }
        // A rate over a thousand MB/s no longer fits: its column widens, the
        // figures before it keep their widths and all eight still fit.
        fill(rows(99.5, 1234.5 * 1024, 123456));
        QApplication::processEvents();
        const QList<int> wider = widths();
        QVERIFY2(wider[7] > first[7], qPrintable(QStringLiteral("%1 -> %2").arg(first[7]).arg(wider[7])));
        for (int c : {0, 3, 4, 5, 6}) QCOMPARE(wider[c], first[c]);
        QCOMPARE(hdr->length(), t->viewport()->width());
        QVERIFY(wider[1] >= 20 * QFontMetricsF(make_clean_font(10)).averageCharWidth());
    }

    void rowsKeepPidAndNameAndShowCommandsLiterally() {
        insp->show();
        ProcessEntry e = proc(77, "sh", "sh (2)");
        e.cmdline = "sh -c 'echo <b>x</b>'";
        e.status = "a < b > c";
        fill({e});
        QCOMPARE(vyr::test::cell(table(), 0, 0, Qt::UserRole).toLongLong(), 77LL);
        QCOMPARE(vyr::test::cell(table(), 0, 0, VyrProcessInspectorDialog::ProcessNameRole).toString(),
                 QStringLiteral("sh"));
        QTextDocument doc;
        doc.setHtml(vyr::test::cell(table(), 0, 1, Qt::ToolTipRole).toString());
        QString shown = doc.toPlainText();
        shown.replace(QChar(0x00A0), QLatin1Char(' '));
        QCOMPARE(shown, QStringLiteral("Komut: sh -c 'echo <b>x</b>'\nDurum: a < b > c"));
    }

    // A name shows one way in the cells, the name's tool tip, the question
    // before ending it and the footer after: line breaks and other controls
    // as spaces, the direction controls as U+FFFD, as an undecodable byte
    // shows, so that none of them can hide or turn the text round it. A text
    // longer than 512 characters is cut, after whole characters, where it is
    // laid out (cell and tool tip); the name the end action hands to the
    // engine is the entry's own, whole and byte for byte.
    void namesShowOneWayEverywhere_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an override turns a name round") << QByteArray("\u202Egnp.exe") << QStringLiteral("\uFFFDgnp.exe");
        QTest::newRow("a line break") << QByteArray("nl\nINJECT x") << QStringLiteral("nl INJECT x");
        QTest::newRow("embeddings and marks") << QByteArray("\u202Aa\u202Bb\u202Cc\u202Dd\u200Ee\u200Ff")
                                              << QStringLiteral("\uFFFDa\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf");
        QTest::newRow("isolates") << QByteArray("\u2066a\u2067b\u2068c\u2069d")
                                  << QStringLiteral("\uFFFDa\uFFFDb\uFFFDc\uFFFDd");
        QTest::newRow("an override after a tab and a return") << QByteArray("a\tb\r\u202Ecba")
                                                              << QStringLiteral("a b \uFFFDcba");
        QTest::newRow("512 characters") << QByteArray(512, 'n') << QString(512, QLatin1Char('n'));
        QTest::newRow("131000 characters") << QByteArray(131000, 'n') << QString(512, QLatin1Char('n')) + QChar(0x2026);
        QTest::newRow("two-byte characters") << QByteArray("\xc3\xbc").repeated(600)
                                             << QString(512, QChar(0xFC)) + QChar(0x2026);
        QTest::newRow("not UTF-8") << QByteArray("\xff\x80" "bad") << QString::fromUtf8("\xff\x80" "bad");
        QTest::newRow("Latin-1") << QByteArray("lat\xe9n1") << QString::fromUtf8("lat\xe9n1");
    }
    void namesShowOneWayEverywhere() {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        insp->show();
        ProcessEntry e = proc(42, "x");
        e.name = e.display_name = e.cmdline = e.username = name.toStdString();
        fill({e, proc(43, "y")});
        QCOMPARE(vyr::test::cell(table(), 0, 1).toString(), shown);
        QCOMPARE(vyr::test::cell(table(), 0, 2).toString(), shown);
        const bool short_name = shown.size() < 20;
        QStringList painted;
        for (const auto& run : vyr::test::painting_of(table()->viewport()).texts) painted << run.text;
        QVERIFY2(!short_name || painted.contains(shown), qPrintable(painted.join('|')));
        QTextDocument doc;
        doc.setHtml(vyr::test::cell(table(), 0, 1, Qt::ToolTipRole).toString());
        QCOMPARE(doc.toPlainText().replace(QChar(0x00A0), QLatin1Char(' ')),
                 QStringLiteral("Komut: ") + shown + QStringLiteral("\nDurum: running"));
        select_pid(42);
        boxes.answer = QMessageBox::Yes;
        // The engine's answer names the process in full; the footer keeps its
        // PID and outcome and shortens the name where the line is too short.
        const QString tail = QStringLiteral("' (PID 42) zorla kapatıldı (SIGKILL).");
        engine->result = {true, "'" + name.toStdString() + tail.toStdString()};
        QTest::mouseClick(button("Zorla Kapat"), Qt::LeftButton);
        QCOMPARE(readable(boxes.calls[0].text),
                 QStringLiteral("'") + shown + QStringLiteral("' (PID: 42) işlemini zorla kapatmak istediğinize emin misiniz?"));
        QCOMPARE(engine->terminations.size(), std::size_t(1));
        QCOMPARE(engine->terminations[0].expected_name, name.toStdString());
        if (short_name) QCOMPARE(footer(), QStringLiteral("'") + shown + tail);
        QVERIFY2(footer().startsWith(QStringLiteral("'") + shown.left(8)) && footer().endsWith(tail),
                 qPrintable(footer()));
        QCOMPARE(insp->width(), 780);
    }
};

QTEST_MAIN(ProcessTableTest)
#include "process_table_test.moc"
