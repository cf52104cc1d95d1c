// The process inspector as its user meets it: what the window shows, its
// tabs, pause, grouping and hiding, the live refresh with its summary texts
// and kept selection, and the end and kill actions through answered boxes.
// Its process table and its footer have tests of their own.
#include <QCheckBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSet>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <map>
#include <utility>
#include <variant>

#include "inspector_fixture.hpp"
#include "vyr/app/drawing.hpp"
#include "vyr/settings_defaults.hpp"

using namespace vyr::app;
using namespace vyr::test;
using vyr::FolderUsageInfo;
using vyr::ProcessEntry;
using vyr::SystemMetricsSnapshot;
using vyr::app::SettingValue;

Q_DECLARE_METATYPE(vyr::app::SettingValue)
Q_DECLARE_METATYPE(vyr::SystemMetricsSnapshot)
Q_DECLARE_METATYPE(std::vector<vyr::FolderUsageInfo>)

namespace {

const QString kSync = QStringLiteral("sync_worker_params");
const QStringList kTabKeys{"workload", "cpu", "ram", "disk", "swap"};
const QStringList kTabTitles{"Genel İş Yükü", "İşlemci (CPU)", "Bellek (RAM)", "Hafıza (Disk)", "Swap (Takas)"};
const QString kHint =
    QStringLiteral("Yükün hangi program ve işlemlerden geldiği canlı listeleniyor (Kapatmak için ✕ veya Esc)");


std::vector<FolderUsageInfo> folders(int n) {
    std::vector<FolderUsageInfo> out;
    const char* labels[] = {"Belgeler", "İndirilenler", "Masaüstü", "Resimler", "Videolar"};
    const char* sizes[] = {"12.5 GB", "3.1 GB", "900 MB", "450 MB", "12 MB"};
    for (int i = 0; i < n; ++i) {
        FolderUsageInfo f;
        f.label = labels[i];
        f.size_str = sizes[i];
        out.push_back(f);
    }
    return out;
}

// The declarations of each rule of a style sheet, by selector.
std::map<QString, std::map<QString, QString>> style_rules(const QString& sheet) {
    std::map<QString, std::map<QString, QString>> rules;
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    for (auto m = rule.globalMatch(sheet); m.hasNext();) {
        const QRegularExpressionMatch r = m.next();
        auto& declarations = rules[r.captured(1).trimmed()];
        for (const QString& d : r.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const int colon = d.indexOf(QLatin1Char(':'));
            if (colon > 0) declarations[d.left(colon).trimmed()] = d.mid(colon + 1).trimmed();
        }
    }
    return rules;
}

// Whether `label` paints its whole text on one line.
bool on_one_line(QLabel* label) {
    QApplication::processEvents();  // laid out as shown
    const auto runs = vyr::test::painting_of(label).texts;
    QString painted;
    for (const auto& run : runs) {
        if (run.at.y() != runs.front().at.y()) return false;
        painted += run.text;
    }
    return !runs.empty() && painted == label->text();
}

// Contrast of two colours as WCAG 2 reckons it, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The sample with the widest figures of the Disk tab's first line: each
// field as wide as it grows (a full disk of 100 TB), read and written at
// four-digit rates.
SystemMetricsSnapshot busy_disk() {
    SystemMetricsSnapshot s = sample();
    s.disk_percent = 100.0;
    s.disk_used_gb = s.disk_total_gb = s.disk_free_gb = 99999.9;
    s.disk_read_mb_s = s.disk_write_mb_s = 9999.99;
    return s;
}

// The figures of `text`, each with its sign and unit, in order.
QStringList figures_of(const QString& text) {
    static const QRegularExpression figure(QStringLiteral("%?\\d+(?:\\.\\d+)?(?:[ \u00A0](?:GB|MB/s|MB|GHz))?"));
    QStringList out;
    for (auto m = figure.globalMatch(QString(text).replace(QChar(0x00A0), QLatin1Char(' '))); m.hasNext();)
        out << m.next().captured();
    return out;
}

// Whether `shown` holds each figure of `whole` whole, in order.
bool holds_every_figure(const QString& shown, const QString& whole) {
    const QString plain = QString(shown).replace(QChar(0x00A0), QLatin1Char(' '));
    int at = 0;
    for (const QString& figure : figures_of(whole)) {
        at = plain.indexOf(figure, at);
        if (at < 0) return false;
        at += figure.size();
    }
    return true;
}

// Whether `shown` is all of `whole`: the same text, where a line break may
// stand for the blanks and the bar between two of its parts.
bool shows_all_of(const QString& shown, const QString& whole) {
    static const QRegularExpression blanks_and_bars(QStringLiteral("[\\s|]+"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
    return !shown.contains(QChar(0x2026)) &&
           QString(shown).remove(blanks_and_bars) == QString(whole).remove(blanks_and_bars);
}

// What of `label`'s text is painted outside its contents rectangle, where
// its border and its padding are, or what of the label lies outside its
// parent's contents; empty when all of it is inside.
QString painted_outside(QLabel* label) {
    const QRect parent = label->parentWidget()->contentsRect();
    if (!parent.contains(label->geometry()))
        return QStringLiteral("label at %1,%2 %3x%4 outside its box")
            .arg(label->x()).arg(label->y()).arg(label->width()).arg(label->height());
    const QRectF inside(label->contentsRect());
    for (const auto& run : vyr::test::painting_of(label).texts) {
        const QFontMetricsF metrics(run.font);
        const QRectF extent(run.at.x(), run.at.y() - metrics.ascent(), run.width, metrics.ascent() + metrics.descent());
        if (!inside.contains(extent))
            return QStringLiteral("\"%1\" painted over %2..%3 x %4..%5, contents %6..%7 x %8..%9")
                .arg(run.text).arg(extent.left()).arg(extent.right()).arg(extent.top()).arg(extent.bottom())
                .arg(inside.left()).arg(inside.right()).arg(inside.top()).arg(inside.bottom());
    }
    return QString();
}

// A text without its blanks (no-break spaces too) and line breaks.
QString without_blanks(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    return QString(text).remove(blanks);
}

// The text a tool tip holds, without its blanks and line breaks: the tip
// breaks its lines where they grow too long.
QString tip_text(const QString& tip) {
    QTextDocument doc;
    doc.setHtml(tip);
    return without_blanks(doc.toPlainText());
}

}  // namespace

class InspectorTest : public vyr::test::InspectorFixture {
    Q_OBJECT

private slots:
    void construction() {
        QVERIFY(!insp->isVisible());
        QVERIFY(!insp->parentWidget());
        QCOMPARE(insp->windowFlags(), Qt::FramelessWindowHint | Qt::Window);
        QVERIFY(insp->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(insp->windowTitle(), QStringLiteral("Vyr Ruvivu Zizodiro — Canlı Program ve İşlem Denetçisi"));
        QCOMPARE(insp->size(), QSize(780, 530));
        QCOMPARE(insp->minimumSize(), QSize(0, 0));
        QCOMPARE(insp->active_metric(), QStringLiteral("workload"));
        QVERIFY(!insp->is_paused());
        QCOMPARE(insp->container()->objectName(), QStringLiteral("InspectorContainer"));
        insp->show();
        QCOMPARE(lines(),
                 (QStringList{"Canlı Kaynak ve İşlem Denetçisi", kHint, "-", "-",
                              "Sekmelere tıklayarak sıralamayı değiştirebilir, işlem sonlandırabilirsiniz."}));
        // The header's buttons, right of the heading, and the two actions.
        QPushButton* min = button("—");
        QVERIFY(min);
        QCOMPARE(min->size(), QSize(30, 28));
        QCOMPARE(min->toolTip(), QStringLiteral("Pencereyi küçült"));
        QCOMPARE(button("✕ Kapat")->toolTip(), QStringLiteral("Denetçi penceresini kapat (Esc)"));
        for (const char* text : {"Duraklat", "—", "✕ Kapat", "Sonlandır", "Zorla Kapat"}) {
            QPushButton* b = button(text);
            QVERIFY2(b, text);
            QCOMPARE(b->height(), 28);
        }
        QVERIFY(button("Duraklat")->x() < min->x() && min->x() < button("✕ Kapat")->x());
        QVERIFY(button("Sonlandır")->x() < button("Zorla Kapat")->x());
        QCOMPARE(search_field()->placeholderText(), QStringLiteral("Program adı, komut veya PID ara..."));
        QVERIFY(search_field()->text().isEmpty());
        QCOMPARE(group_box()->text(), QStringLiteral("Aynı Programları Grupla"));
        // The tabs, left to right, "Genel İş Yükü" in the active look.
        int last_x = -1;
        for (const QString& title : kTabTitles) {
            QPushButton* tab = vyr::test::with_text<QPushButton>(insp.get(), title);
            QVERIFY(tab);
            QCOMPARE(tab->height(), 30);
            QVERIFY(tab->x() > last_x);
            last_x = tab->x();
            QCOMPARE(face(tab), QColor(title == kTabTitles[0] ? "#15803D" : "#FFFFFF"));
        }
        // The table: its labelled columns, no rows, no row numbers.
        QTableView* t = table();
        QCOMPARE(t->model()->rowCount(), 0);
        QStringList headers;
        for (int c = 0; c < t->model()->columnCount(); ++c)
            headers << t->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, kColumnTitles);
        QVERIFY(t->verticalHeader()->isHidden());
        QVERIFY(t->alternatingRowColors());
        QVERIFY(monitor->calls.isEmpty());
        QVERIFY(monitor->store.writes.empty());
        QCOMPARE(engine->scans, 0);
    }

    // Rows are chosen whole, one at a time, and cells are never edited.
    void rowsAreChosenWholeAndNotEdited() {
        insp->show();
        fill({proc(10, "a"), proc(20, "b")});
        QTableView* t = table();
        vyr::test::click_row(t, 0);
        vyr::test::click_row(t, 1);
        const auto chosen = t->selectionModel()->selectedIndexes();
        QCOMPARE(chosen.size(), kColumnTitles.size());
        for (const QModelIndex& i : chosen) QCOMPARE(i.row(), 1);
        const QRect name = t->visualRect(t->model()->index(1, 1));
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, name.center());
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, name.center());
        QTest::keyClick(t, Qt::Key_F2);
        QTest::keyClicks(t, "x");
        QCOMPARE(vyr::test::cell(t, 1, 1).toString(), QStringLiteral("b"));
        QVERIFY(!t->findChild<QLineEdit*>());
    }

    void windowIconFromTheController() {
        QPixmap pm(16, 16);
        pm.fill(Qt::green);
        monitor->icon = QIcon(pm);
        make();
        QCOMPARE(insp->windowIcon().pixmap(16, 16).toImage().pixel(4, 4), QColor(Qt::green).rgb());
    }

    void groupingBoxFromTheSetting_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<SettingValue>("value");
        QTest::addColumn<bool>("checked");
        QTest::newRow("missing") << false << SettingValue() << false;
        QTest::newRow("true") << true << SettingValue(true) << true;
        QTest::newRow("1") << true << SettingValue(1) << true;
        QTest::newRow("text") << true << SettingValue("evet") << true;
        QTest::newRow("false") << true << SettingValue(false) << false;
        QTest::newRow("0") << true << SettingValue(0) << false;
        QTest::newRow("empty text") << true << SettingValue("") << false;
        QTest::newRow("null") << true << SettingValue() << false;
    }
    void groupingBoxFromTheSetting() {
        QFETCH(bool, stored);
        QFETCH(SettingValue, value);
        QFETCH(bool, checked);
        if (stored) monitor->store.values["group_by_app"] = value;
        make();
        QCOMPARE(group_box()->isChecked(), checked);
        QCOMPARE(insp->group_checked(), checked);
        QVERIFY(monitor->store.writes.empty());
        QVERIFY(monitor->calls.isEmpty());
    }

    // Without the setting in the store, the box shows what the settings
    // file's default shows.
    void groupingBoxWithoutTheSettingShowsTheFilesDefault() {
        const bool bare = group_box()->isChecked();
        for (const auto& entry : vyr::settings::kDefaults)
            monitor->store.values[entry.key] = std::visit([](auto v) { return SettingValue(v); }, entry.value);
        QVERIFY(monitor->store.values.count("group_by_app"));
        make();
        QCOMPARE(group_box()->isChecked(), bare);
    }

    // The action buttons' look: the face in the first colour and the text in
    // the second; under the pointer the face takes the border colour, and the
    // text turns dark on a light border and white on a dark one.
    void actionButtonStyle_data() {
        QTest::addColumn<QString>("border");
        QTest::addColumn<QString>("hover_text");
        QTest::newRow("dark border") << "#4A3339" << "#FFFFFF";
        QTest::newRow("light border") << "#CBD5E1" << "#0F172A";
    }
    void actionButtonStyle() {
        QFETCH(QString, border);
        QFETCH(QString, hover_text);
        QPushButton b(QStringLiteral("Sonlandır"));
        b.setStyleSheet(VyrProcessInspectorDialog::_action_btn_style("#FEF2F2", "#DC2626", border));
        b.resize(120, 28);
        b.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b));
        QCOMPARE(face(&b), QColor("#FEF2F2"));
        QCOMPARE(vyr::test::painting_of(&b).colour_of("Sonlandır"), QColor("#DC2626"));
        QCOMPARE(b.grab().toImage().pixelColor(60, 0), QColor(border));  // the 1 px border
        vyr::test::hover(&b);
        QCOMPARE(face(&b), QColor(border));
        QCOMPARE(vyr::test::painting_of(&b).colour_of("Sonlandır"), QColor(hover_text));
    }

    // Under the pointer every action button of the window keeps the change
    // of its face, and its text reads on the new face: a contrast of 4.5:1 at
    // least, as its style sheet gives the colours and as it is painted.
    void hoveredActionButtonsRead_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("paused");
        for (const char* text : {"Duraklat", "—", "✕ Kapat", "Sonlandır", "Zorla Kapat"})
            QTest::newRow(text) << QString::fromUtf8(text) << false;
        QTest::newRow("Devam Et") << QStringLiteral("Devam Et") << true;
    }
    void hoveredActionButtonsRead() {
        QFETCH(QString, text);
        QFETCH(bool, paused);
        insp->show();
        QVERIFY(QTest::qWaitForWindowExposed(insp.get()));
        if (paused) QTest::mouseClick(button("Duraklat"), Qt::LeftButton);
        QPushButton* b = vyr::test::with_text<QPushButton>(insp.get(), text);
        QVERIFY(b);
        const auto rules = style_rules(b->styleSheet());
        const auto& rest = rules.at(QStringLiteral("QPushButton"));
        const auto& hovered = rules.at(QStringLiteral("QPushButton:hover"));
        const QColor hover_face(hovered.at(QStringLiteral("background-color")));
        const QColor hover_text(hovered.at(QStringLiteral("color")));
        QVERIFY(hover_face.isValid() && hover_text.isValid());
        QVERIFY(hover_face != QColor(rest.at(QStringLiteral("background-color"))));
        QCOMPARE(QColor(rest.at(QStringLiteral("border")).section(QLatin1Char(' '), -1)), hover_face);
        QVERIFY2(contrast(hover_face, hover_text) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3").arg(hover_text.name(), hover_face.name())
                                .arg(contrast(hover_face, hover_text))));
        vyr::test::hover(b);
        QCOMPARE(face(b), hover_face);
        // The text, in runs of one font each ("✕" may come from another).
        const vyr::test::Painting painted = vyr::test::painting_of(b);
        QCOMPARE(painted.text_list().join(QString()), text);
        for (const auto& run : painted.texts) QCOMPARE(run.colour, hover_text);
    }

    void selectTab_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("active_tab");
        QTest::addColumn<int>("scans");
        QTest::newRow("cpu") << "cpu" << "İşlemci (CPU) Yükü ve Çekirdekler" << "cpu" << 0;
        QTest::newRow("disk scans folders") << "disk" << "Hafıza (Disk Doluluk & Okuma/Yazma)" << "disk" << 1;
        QTest::newRow("ram") << "ram" << "Bellek (RAM) Kullanımı" << "ram" << 0;
        QTest::newRow("swap") << "swap" << "Swap (Takas Belleği) Durumu" << "swap" << 0;
        QTest::newRow("workload") << "workload" << "Genel İş Yükü & Ruvivu Dengesi" << "workload" << 0;
        QTest::newRow("unknown key") << "net" << "Genel İş Yükü & Ruvivu Dengesi" << "" << 0;
        QTest::newRow("other case is no disk") << "DISK" << "Genel İş Yükü & Ruvivu Dengesi" << "" << 0;
    }
    void selectTab() {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, active_tab);
        QFETCH(int, scans);
        insp->select_metric_tab(key);
        QCOMPARE(insp->active_metric(), key);
        QCOMPARE(engine->scans, scans);
        QCOMPARE(monitor->calls, QStringList{kSync});
        insp->show();
        QVERIFY(QTest::qWaitForWindowExposed(insp.get()));
        QCOMPARE(heading(), title);
        // Only the active tab is filled green, and only the others answer the pointer.
        for (int i = 0; i < kTabKeys.size(); ++i) {
            QPushButton* tab = vyr::test::with_text<QPushButton>(insp.get(), kTabTitles[i]);
            const bool active = kTabKeys[i] == active_tab;
            QCOMPARE(face(tab), QColor(active ? "#15803D" : "#FFFFFF"));
            vyr::test::hover(tab);
            QCOMPARE(face(tab), QColor(active ? "#15803D" : "#ECFDF5"));
        }
    }

    void tabButtonsSelectTheirOwnMetric() {
        QTest::mouseClick(vyr::test::with_text<QPushButton>(insp.get(), kTabTitles[2]), Qt::LeftButton);
        QCOMPARE(insp->active_metric(), QStringLiteral("ram"));
        QTest::mouseClick(vyr::test::with_text<QPushButton>(insp.get(), "Hafıza (Disk)"), Qt::LeftButton);
        QTest::mouseClick(vyr::test::with_text<QPushButton>(insp.get(), "Hafıza (Disk)"), Qt::LeftButton);
        QCOMPARE(insp->active_metric(), QStringLiteral("disk"));
        QCOMPARE(engine->scans, 2);  // the engine decides whether a second scan runs
        QCOMPARE(monitor->calls, (QStringList{kSync, kSync, kSync}));
    }

    void pauseAndResume() {
        insp->show();
        fill({proc(10, "a"), proc(20, "b")});
        const QString primary = summary_primary();
        QTest::mouseClick(button("Duraklat"), Qt::LeftButton);
        QVERIFY(insp->is_paused());
        QPushButton* resume = button("Devam Et");
        QVERIFY(resume);
        QCOMPARE(face(resume), QColor("#ECFDF5"));
        QCOMPARE(vyr::test::painting_of(resume).colour_of("Devam Et"), QColor("#15803D"));
        QCOMPARE(monitor->calls, QStringList{kSync});
        // Paused: samples change nothing.
        auto s = sample();
        s.overall_workload_percent = 99;
        insp->update_data(s, {proc(30, "c")});
        QCOMPARE(summary_primary(), primary);
        QCOMPARE(pids(), (QStringList{"10", "20"}));
        // Hidden and opened again: still paused.
        insp->hide_inspector();
        insp->show();
        QVERIFY(button("Devam Et"));
        QTest::mouseClick(button("Devam Et"), Qt::LeftButton);
        QVERIFY(!insp->is_paused());
        QPushButton* pause = button("Duraklat");
        QVERIFY(pause);
        QCOMPARE(face(pause), QColor("#FFFFFF"));
        QCOMPARE(vyr::test::painting_of(pause).colour_of("Duraklat"), QColor("#0F172A"));
        insp->update_data(s, {proc(30, "c")});
        QCOMPARE(pids(), QStringList{"30"});
    }

    void hiddenRefreshChangesNothing() {
        insp->update_data(sample(), {proc(1, "a")});
        insp->show();
        QCOMPARE(summary_primary(), QStringLiteral("-"));
        QCOMPARE(table()->model()->rowCount(), 0);
    }

    void groupingToggleWritesTheSetting() {
        insp->show();
        QTest::mouseClick(group_box(), Qt::LeftButton);
        QCOMPARE(monitor->store.writes.size(), std::size_t(1));
        QCOMPARE(monitor->store.writes[0].first, std::string("group_by_app"));
        QCOMPARE(monitor->store.writes[0].second, SettingValue(true));
        QTest::mouseClick(group_box(), Qt::LeftButton);
        QCOMPARE(monitor->store.writes.back().second, SettingValue(false));
        QVERIFY(!insp->group_checked());
        QCOMPARE(monitor->calls, (QStringList{kSync, kSync}));
    }

    void everySearchChangeSyncsTheWorker() {
        QTest::keyClicks(search_field(), QStringLiteral("fx"));
        QCOMPARE(insp->search_text(), QStringLiteral("fx"));
        search_field()->clear();
        search_field()->clear();  // no change, no call
        QCOMPARE(monitor->calls, (QStringList{kSync, kSync, kSync}));
    }

    void hidePaths_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("close button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window close") << "close";
    }
    void hidePaths() {
        QFETCH(QString, path);
        insp->show();
        insp->select_metric_tab(QStringLiteral("swap"));
        search_field()->setText(QStringLiteral("fire"));
        monitor->calls.clear();
        QSignalSpy closed(insp.get(), &VyrProcessInspectorDialog::closed_signal);
        bool visible_at_sync = true;
        if (path == "button") QTest::mouseClick(button("✕ Kapat"), Qt::LeftButton);
        if (path == "escape") QTest::keyClick(insp.get(), Qt::Key_Escape);
        if (path == "close") QVERIFY(insp->close() || !insp->isVisible());
        visible_at_sync = insp->isVisible();
        QVERIFY(!visible_at_sync);
        QCOMPARE(monitor->calls, QStringList{kSync});
        QCOMPARE(closed.count(), 1);
        QCOMPARE(insp->active_metric(), QStringLiteral("swap"));
        QCOMPARE(insp->search_text(), QStringLiteral("fire"));
    }

    void otherKeysAndMinimiseDoNotHide() {
        insp->show();
        QTest::keyClick(insp.get(), Qt::Key_Return);
        QVERIFY(insp->isVisible());
        QTest::mouseClick(button("—"), Qt::LeftButton);
        QVERIFY(insp->windowState() & Qt::WindowMinimized);
        QVERIFY(insp->isVisible());
        QVERIFY(monitor->calls.isEmpty());
    }

    void summaryTexts_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<SystemMetricsSnapshot>("snap");
        QTest::addColumn<std::vector<FolderUsageInfo>>("scanned");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        const auto s = sample();
        const QString workload_primary = "Genel İş Yükü: %41.2 (Dengeli)   |   Çalışma Süresi: 1 gün 02:03";
        const QString workload_secondary = "Özet: CPU %23.4  •  RAM %46.6  •  Takas %2.5  •  Disk %50.0";
        QTest::newRow("workload") << "workload" << s << folders(0) << workload_primary << workload_secondary;
        QTest::newRow("unknown key shows the workload") << "net" << s << folders(0) << workload_primary
                                                        << workload_secondary;
        QTest::newRow("cpu with 8 cores")
            << "cpu" << s << folders(0)
            << "Toplam İşlemci Yükü: %23.4   |   Frekans: 2.40 GHz   |   Çekirdek: 4 Fiziksel / 8 Mantıksal"
            << "Çekirdek Dağılımı: C1:%10  C2:%12  C3:%3  C4:%4  C5:%5  C6:%6  C7:%7  C8:%100";
        auto nine = s;
        nine.cpu_per_core.push_back(50);
        nine.cpu_freq_mhz = 0;
        QTest::newRow("cpu with 9 cores")
            << "cpu" << nine << folders(0)
            << "Toplam İşlemci Yükü: %23.4   |   Frekans: 0.00 GHz   |   Çekirdek: 4 Fiziksel / 8 Mantıksal"
            << "Çekirdek Dağılımı: C1:%10  C2:%12  C3:%3  C4:%4  C5:%5  C6:%6  C7:%7  C8:%100 ...";
        auto none = s;
        none.cpu_per_core.clear();
        QTest::newRow("cpu without cores")
            << "cpu" << none << folders(0)
            << "Toplam İşlemci Yükü: %23.4   |   Frekans: 2.40 GHz   |   Çekirdek: 4 Fiziksel / 8 Mantıksal"
            << "Çekirdek Dağılımı: ";
        QTest::newRow("ram") << "ram" << s << folders(0)
                             << "Kullanılan RAM: 7.12 GB / 15.50 GB (%46.6)   |   Kullanılabilir (Boş): 8.38 GB"
                             << "Önbellek: 2.50 GB — Aşağıda en çok bellek kullanan programlar sıralanmaktadır.";
        QTest::newRow("swap") << "swap" << s << folders(0)
                              << "Takas Belleği Kullanımı: 0.05 GB (51 MB) / 2.00 GB (%2.5)   |   Boş: 1.95 GB"
                              << "Toplam Giriş: 10 MB  |  Çıkış: 12 MB — Aşağıda takas belleğini kullanan işlemler sıralanmaktadır.";
        const QString disk_primary =
            "Disk Doluluğu: %50.0 (237.6 / 475.3 GB, Boş: 237.7 GB)   |   Anlık Okuma: 1.12 MB/s  •  Yazma: 0.50 MB/s";
        QTest::newRow("disk before a folder scan")
            << "disk" << s << folders(0) << disk_primary
            << "Bölümler: / (/dev/sda1): 237.6/475.3 GB (%50.0)  •  /boot (/dev/sda2): 0.2/1.0 GB (%25.0)  •  "
               "/home (/dev/sdb1): 100.0/900.0 GB (%11.1)\nKlasör Dağılımı: Klasör boyutları hesaplanıyor...";
        auto bare = s;
        bare.partitions.clear();
        QTest::newRow("disk without partitions, five folders")
            << "disk" << bare << folders(5) << disk_primary
            << "Bölümler: \nKlasör Dağılımı: Belgeler: 12.5 GB  |  İndirilenler: 3.1 GB  |  Masaüstü: 900 MB  |  "
               "Resimler: 450 MB";
        auto odd = s;
        odd.partitions.resize(1);
        odd.partitions[0].mountpoint = "/media/<b>usb</b>";
        odd.workload_label = "<i>x</i>";
        QTest::newRow("mount texts as they stand")
            << "disk" << odd << folders(1) << disk_primary
            << "Bölümler: /media/<b>usb</b> (/dev/sda1): 237.6/475.3 GB (%50.0)\nKlasör Dağılımı: Belgeler: 12.5 GB";
    }
    void summaryTexts() {
        QFETCH(QString, tab);
        QFETCH(SystemMetricsSnapshot, snap);
        QFETCH(std::vector<FolderUsageInfo>, scanned);
        QFETCH(QString, primary);
        QFETCH(QString, secondary);
        engine->folders = scanned;
        insp->select_metric_tab(tab);
        insp->resize(1800, 530);  // room for every line whole
        insp->show();
        insp->update_data(snap, {});
        // A figure and its unit are joined by a no-break space.
        auto spaced = [](QString s) { return s.replace(QChar(0x00A0), QLatin1Char(' ')); };
        QCOMPARE(spaced(summary_primary()), primary);
        QCOMPARE(spaced(summary_secondary()), secondary);
        // Markup in the texts is shown as it stands.
        for (const QString& text : {summary_primary(), summary_secondary()})
            QCOMPARE(vyr::test::with_text<QLabel>(insp.get(), text)->textFormat(), Qt::PlainText);
        QCOMPARE(engine->folder_reads, tab == "disk" ? 1 : 0);
        QCOMPARE(table()->model()->rowCount(), 0);
    }

    // With the fonts the program ships, on every tab: the window keeps its
    // 780 x 530, and the screen clamp's 776 px on an 800 px wide screen hold
    // as well, with the header's hint whole on one line at both widths.
    void designedSizeHoldsOnEveryTab() {
        QFontDatabase::addApplicationFont(QStringLiteral(VYR_TEST_INTER));
        make();  // built with Inter there
        for (const char* key : {"workload", "cpu", "ram", "disk", "swap"}) {
            insp->select_metric_tab(QString::fromLatin1(key));
            insp->resize(780, 530);
            insp->show();
            insp->update_data(sample(), {proc(7, "x")});
            QCoreApplication::processEvents();
            QLabel* hint = vyr::test::with_text<QLabel>(insp.get(), kHint);
            QVERIFY(hint);
            QCOMPARE(QFontInfo(hint->font()).family(), QStringLiteral("Inter"));
            QCOMPARE(insp->size(), QSize(780, 530));
            QVERIFY2(insp->minimumSizeHint().width() <= 776, key);
            QVERIFY2(on_one_line(hint), key);
            insp->setGeometry(12, 8, 776, 530);
            QCOMPARE(insp->width(), 776);
            QCOMPARE(lines().value(1), kHint);
            QVERIFY2(on_one_line(hint), key);
            insp->hide();
        }
    }

    // The summary box has one height on every tab, with the shipped font at
    // the designed size, so the table below it stays where it is when the tab
    // changes; Qt wraps no line (the labels break their lines themselves),
    // and a shortened line holds the whole text in its tool tip.
    void summaryKeepsItsHeightOnEveryTab() {
        engine->folders = folders(4);
        insp->resize(780, 530);
        insp->show();
        QVERIFY(QTest::qWaitForWindowExposed(insp.get()));
        QRect summary_box;
        QRect table_box;
        for (const QString& key : kTabKeys) {
            insp->select_metric_tab(key);
            insp->update_data(sample(), {proc(7, "x")});
            QApplication::processEvents();
            for (QLabel* label : {with_text<QLabel>(insp.get(), summary_primary()),
                                  with_text<QLabel>(insp.get(), summary_secondary())}) {
                QVERIFY(label && !label->wordWrap());
                // Each line is painted on a line of its own, none wrapped.
                QSet<int> rows;
                for (const auto& run : painting_of(label).texts) rows << run.at.y();
                QVERIFY2(rows.size() <= label->text().count(QLatin1Char('\n')) + 1, qPrintable(key));
                if (label->text().contains(QChar(0x2026))) QVERIFY2(!label->toolTip().isEmpty(), qPrintable(key));
            }
            const QWidget* box = with_text<QLabel>(insp.get(), summary_primary())->parentWidget();
            if (summary_box.isNull()) {
                summary_box = box->geometry();
                table_box = table()->geometry();
            }
            QCOMPARE(box->geometry(), summary_box);
            QCOMPARE(table()->geometry(), table_box);
        }
    }

    // A line too long for the box goes on to the next line between its
    // parts (where a bar stands between blanks), so that no part is split
    // over two lines; one still too long is cut at a blank, never between a
    // figure and its unit, and ends with "…". The tool tip holds the whole
    // text once something is cut.
    void shortenedSummaryLinesKeepFiguresWithTheirUnits() {
        insp->select_metric_tab(QStringLiteral("disk"));
        insp->resize(1800, 530);  // room for the line whole
        insp->show();
        insp->update_data(sample(), {});
        const QString whole = summary_primary();
        QVERIFY2(!whole.contains(QRegularExpression(QStringLiteral("\\d (GB|MB|GHz)"))), qPrintable(whole));
        QLabel* label = with_text<QLabel>(insp.get(), whole);
        QVERIFY(label);
        insp->resize(780, 530);
        int broken = 0;
        int shortened = 0;
        for (int size = 11; size <= 40; ++size) {
            label->setFont(make_clean_font(size));
            QApplication::processEvents();
            const QString shown = label->text();
            const QString outside = painted_outside(label);
            QVERIFY2(outside.isEmpty(), qPrintable(outside));
            if (shown == whole) continue;
            const QStringList shown_lines = shown.split(QLatin1Char('\n'));
            QVERIFY2(shown_lines.size() <= 2, qPrintable(shown));
            broken += shown_lines.size() - 1;
            for (const QString& line : shown_lines) {
                const bool cut = line.endsWith(QChar(0x2026));
                const QString head = cut ? line.chopped(1) : line;
                const int at = whole.indexOf(head);
                static const QRegularExpression after_a_bar(QStringLiteral(" \\| +$"));
                QVERIFY2(at == 0 || (at > 0 && after_a_bar.match(whole.left(at)).hasMatch()), qPrintable(shown));
                if (cut) QVERIFY2(whole.at(at + head.size()) == QLatin1Char(' '), qPrintable(shown));
            }
            if (shows_all_of(shown, whole)) {
                QVERIFY(label->toolTip().isEmpty());
                continue;
            }
            ++shortened;
            QCOMPARE(tip_text(label->toolTip()), without_blanks(whole));
        }
        QVERIFY(broken > 10);
        QVERIFY(shortened > 10);
    }

    // At the sizes the window opens at (780 x 530; 776 x 530 on an 800 x 600
    // screen; 780 x 516 on a 1920 x 1080 one at scale 2) and with the widest
    // figures, the first summary line of every tab shows all of its text,
    // every figure whole: the Disk tab's read and write rates too, its second
    // part on a line of its own. Both lines are painted inside their
    // labels' borders, and the box keeps one height on every tab.
    void firstSummaryLineShowsEveryFigure_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("780 x 530") << QSize(780, 530);
        QTest::newRow("776 x 530 on 800 x 600") << QSize(776, 530);
        QTest::newRow("780 x 516 on 1920 x 1080 at scale 2") << QSize(780, 516);
    }
    void firstSummaryLineShowsEveryFigure() {
        QFETCH(QSize, size);
        QFontDatabase::addApplicationFont(QStringLiteral(VYR_TEST_INTER));
        make();  // built with Inter there
        engine->folders = folders(4);
        insp->show();
        QRect summary_box;
        QRect table_box;
        for (const QString& key : kTabKeys) {
            insp->select_metric_tab(key);
            insp->resize(1800, size.height());  // room for every line whole
            insp->update_data(busy_disk(), {proc(7, "x")});
            const QString whole = summary_primary();
            insp->resize(size);
            QLabel* primary = with_text<QLabel>(insp.get(), summary_primary());
            QLabel* secondary = with_text<QLabel>(insp.get(), summary_secondary());
            QVERIFY(primary && secondary);
            QCOMPARE(QFontInfo(primary->font()).family(), QStringLiteral("Inter"));
            const QString shown = primary->text();
            if (key == "disk") QCOMPARE(figures_of(whole).size(), 6);
            QVERIFY2(holds_every_figure(shown, whole), qPrintable(key + ": " + shown));
            QVERIFY2(shows_all_of(shown, whole), qPrintable(key + ": " + shown));
            for (QLabel* label : {primary, secondary}) {
                const QString outside = painted_outside(label);
                QVERIFY2(outside.isEmpty(), qPrintable(key + ": " + outside));
            }
            if (summary_box.isNull()) {
                summary_box = primary->parentWidget()->geometry();
                table_box = table()->geometry();
            }
            QCOMPARE(primary->parentWidget()->geometry(), summary_box);
            QCOMPARE(table()->geometry(), table_box);
        }
        QVERIFY(table_box.height() >= 4 * 28);  // the table keeps room for rows
    }

    // At every width the window can take, each summary line is painted
    // inside its label's border, and one that does not show all of its text
    // holds the whole of it in its tool tip.
    void aLineShowsAllOrHoldsItInItsToolTip() {
        engine->folders = folders(4);
        insp->select_metric_tab(QStringLiteral("disk"));
        insp->show();
        insp->resize(1800, 530);
        insp->update_data(busy_disk(), {});
        const QStringList whole{summary_primary(), summary_secondary()};
        int cut = 0;
        for (int width = insp->minimumWidth(); width <= 1100; ++width) {
            insp->resize(width, 530);
            for (int i = 0; i < 2; ++i) {
                QLabel* label = with_text<QLabel>(insp.get(), lines().value(2 + i));
                QVERIFY(label);
                const QString at = QStringLiteral("%1 px: ").arg(width);
                const QString outside = painted_outside(label);
                QVERIFY2(outside.isEmpty(), qPrintable(at + outside));
                if (shows_all_of(label->text(), whole[i])) continue;
                ++cut;
                QCOMPARE(tip_text(label->toolTip()), without_blanks(whole[i]));
            }
        }
        QVERIFY(cut > 0);
    }

    // Resting the pointer on a cut line shows its whole text in a tool tip,
    // also while another window is the active one: the user watches the
    // rates here while copying files in another program.
    void restingOnACutLineShowsItsToolTipWhileAnotherWindowIsActive() {
        engine->folders = folders(4);
        insp->select_metric_tab(QStringLiteral("disk"));
        insp->setGeometry(0, 0, 1800, 530);
        insp->show();
        insp->update_data(busy_disk(), {});
        const QString whole = summary_secondary();
        insp->resize(insp->minimumWidth(), 530);
        QLabel* label = with_text<QLabel>(insp.get(), summary_secondary());
        QVERIFY(label && label->text().contains(QChar(0x2026)));
        QWidget other;
        other.setGeometry(insp->width() + 10, 10, 100, 80);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!insp->isActiveWindow());
        auto shown_tip = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible()) return qobject_cast<QLabel*>(top);
            return static_cast<QLabel*>(nullptr);
        };
        QVERIFY(!shown_tip());
        QTest::mouseMove(insp->windowHandle(), label->mapTo(insp.get(), QPoint(40, label->height() / 2)));
        QTRY_VERIFY(shown_tip());
        QCOMPARE(shown_tip()->text(), label->toolTip());
        QCOMPARE(tip_text(shown_tip()->text()), without_blanks(whole));
        QToolTip::hideText();
    }

    void selectionFollowsTheProcess_data() {
        QTest::addColumn<QList<qlonglong>>("before");
        QTest::addColumn<qlonglong>("selected");  // -1: none
        QTest::addColumn<QList<qlonglong>>("after");
        QTest::addColumn<int>("row");  // -1: nothing selected
        QTest::newRow("moved down") << QList<qlonglong>{10, 20, 30} << 20LL << QList<qlonglong>{30, 10, 20} << 2;
        QTest::newRow("stays put") << QList<qlonglong>{10, 20, 30} << 20LL << QList<qlonglong>{10, 20, 30} << 1;
        QTest::newRow("gone") << QList<qlonglong>{10, 20, 30} << 20LL << QList<qlonglong>{30, 10} << -1;
        QTest::newRow("gone while its row is still there")
            << QList<qlonglong>{10, 20, 30} << 30LL << QList<qlonglong>{40, 50, 60} << -1;
        QTest::newRow("list shrinks under the selection")
            << QList<qlonglong>{10, 20, 30} << 30LL << QList<qlonglong>{10} << -1;
        QTest::newRow("twice listed: the later row") << QList<qlonglong>{10, 20} << 20LL
                                                     << QList<qlonglong>{20, 5, 20} << 2;
        QTest::newRow("no selection stays none") << QList<qlonglong>{10, 20} << -1LL << QList<qlonglong>{20, 10}
                                                 << -1;
        QTest::newRow("emptied") << QList<qlonglong>{10, 20} << 10LL << QList<qlonglong>{} << -1;
    }
    void selectionFollowsTheProcess() {
        QFETCH(QList<qlonglong>, before);
        QFETCH(qlonglong, selected);
        QFETCH(QList<qlonglong>, after);
        QFETCH(int, row);
        insp->show();
        std::vector<ProcessEntry> a, b;
        for (qlonglong pid : before) a.push_back(proc(pid, "p"));
        for (qlonglong pid : after) b.push_back(proc(pid, "p"));
        fill(a);
        if (selected >= 0) select_pid(selected);
        fill(b);
        QCOMPARE(table()->model()->rowCount(), after.size());
        QCOMPARE(selected_row(), row);
        if (row >= 0)
            QCOMPARE(*insp->_get_selected_pid(), (long long)selected);
        else
            QVERIFY(!insp->_get_selected_pid());
    }

    void pidComesFromTheSelectionNotTheCurrentCell() {
        insp->show();
        fill({proc(10, "a"), proc(20, "b")});
        QTableView* t = table();
        t->selectionModel()->setCurrentIndex(t->model()->index(1, 3), QItemSelectionModel::NoUpdate);
        t->clearSelection();
        QVERIFY(!insp->_get_selected_pid());
        vyr::test::click_row(t, 0);
        QCOMPARE(*insp->_get_selected_pid(), 10LL);
    }

    void terminateWithoutASelection_data() {
        QTest::addColumn<bool>("force");
        QTest::newRow("Sonlandır") << false;
        QTest::newRow("Zorla Kapat") << true;
    }
    void terminateWithoutASelection() {
        QFETCH(bool, force);
        insp->show();
        fill({proc(10, "a")});
        QTest::mouseClick(button(force ? "Zorla Kapat" : "Sonlandır"), Qt::LeftButton);
        QCOMPARE(boxes.calls.size(), std::size_t(1));
        QCOMPARE(boxes.calls[0].kind, QStringLiteral("information"));
        QCOMPARE(boxes.calls[0].title, QStringLiteral("Vyr Ruvivu Zizodiro"));
        QCOMPARE(boxes.calls[0].text, QStringLiteral("Lütfen önce tablodan sonlandırmak istediğiniz işlemi seçin."));
        QVERIFY(engine->terminations.empty());
    }

    void terminateFlow_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("called");
        const QString end = "'Firefox (3)' (PID: 20) işlemini sonlandırmak istediğinize emin misiniz?";
        const QString kill = "'Firefox (3)' (PID: 20) işlemini zorla kapatmak istediğinize emin misiniz?";
        QTest::newRow("end, declined") << false << int(QMessageBox::No) << end << false;
        QTest::newRow("end, box closed") << false << int(QMessageBox::Cancel) << end << false;
        QTest::newRow("end, confirmed") << false << int(QMessageBox::Yes) << end << true;
        QTest::newRow("kill, confirmed") << true << int(QMessageBox::Yes) << kill << true;
        QTest::newRow("kill, declined") << true << int(QMessageBox::No) << kill << false;
    }
    void terminateFlow() {
        QFETCH(bool, force);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(bool, called);
        insp->show();
        fill({proc(10, "bash"), proc(20, "firefox-bin", "Firefox (3)")});
        select_pid(20);
        const QString before = footer();
        engine->result = {false, "PID 20 artık çalışmıyor."};
        boxes.answer = QMessageBox::StandardButton(answer);
        QTest::mouseClick(button(force ? "Zorla Kapat" : "Sonlandır"), Qt::LeftButton);
        QCOMPARE(boxes.calls.size(), std::size_t(1));
        QCOMPARE(boxes.calls[0].kind, QStringLiteral("question"));
        QCOMPARE(boxes.calls[0].title, QStringLiteral("İşlemi Sonlandır"));
        QCOMPARE(readable(boxes.calls[0].text), question);
        QCOMPARE(boxes.calls[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(boxes.calls[0].default_button, QMessageBox::No);
        QCOMPARE(engine->terminations.size(), std::size_t(called ? 1 : 0));
        if (called) {
            QCOMPARE(engine->terminations[0].pid, 20LL);
            QCOMPARE(engine->terminations[0].force, force);
            QCOMPARE(engine->terminations[0].expected_name, std::string("firefox-bin"));
            QCOMPARE(footer(), QStringLiteral("PID 20 artık çalışmıyor."));
        } else {
            QCOMPARE(footer(), before);
        }
        QCOMPARE(pids(), (QStringList{"10", "20"}));  // no refresh of its own
    }

    // The question shows the name on one line and kept apart from the rest:
    // line breaks cannot make the box taller than the screen, nor an override
    // turn the PID and the question around.
    void theQuestionKeepsTheNameToOneLine_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("230 line feeds") << QStringLiteral("a") + QString(230, QLatin1Char('\n')) + QStringLiteral("b");
        QTest::newRow("tabs, returns and separators") << QStringLiteral("a\tb\r\nc\u2028d\u2029e\u0085f");
        QTest::newRow("right-to-left override") << QStringLiteral("\u202Esleep");
        QTest::newRow("an isolate left open after line feeds")
            << QStringLiteral("satir-") + QString(40, QLatin1Char('\n')) + QStringLiteral("\u2067\u202Egpj.exe");
    }
    void theQuestionKeepsTheNameToOneLine() {
        QFETCH(QString, name);
        insp->show();
        fill({proc(20, "sleep", name.toUtf8().constData())});
        select_pid(20);
        boxes.answer = QMessageBox::No;
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QCOMPARE(boxes.calls.size(), std::size_t(1));
        const QString text = boxes.calls[0].text;
        QVERIFY2(std::none_of(text.begin(), text.end(), breaks_a_line), qPrintable(text));
        const QString tail = QStringLiteral("' (PID: 20) işlemini sonlandırmak istediğinize emin misiniz?");
        QCOMPARE(readable(text), QStringLiteral("'") + as_shown(name) + tail);
        // Laid out as one paragraph: the rest reads left to right after the name.
        QVERIFY2(rest_follows_the_name(text, tail.size(), insp->font()), qPrintable(text));
    }

    void refreshWhileTheQuestionIsOpen_data() {
        QTest::addColumn<QList<qlonglong>>("during");
        QTest::newRow("process moves") << QList<qlonglong>{20, 30, 10};
        QTest::newRow("process gone") << QList<qlonglong>{30, 10};
        QTest::newRow("list emptied") << QList<qlonglong>{};
    }
    void refreshWhileTheQuestionIsOpen() {
        QFETCH(QList<qlonglong>, during);
        insp->show();
        fill({proc(10, "bash"), proc(20, "firefox-bin")});
        select_pid(20);
        boxes.answer = QMessageBox::Yes;
        boxes.while_open = [&] {
            std::vector<ProcessEntry> v;
            for (qlonglong pid : during) v.push_back(proc(pid, "other"));
            fill(v);
        };
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QCOMPARE(engine->terminations.size(), std::size_t(1));
        QCOMPARE(engine->terminations[0].pid, 20LL);
        QCOMPARE(engine->terminations[0].expected_name, std::string("firefox-bin"));
    }

    // While the question is open the worker lists no process and the table
    // stays the one the user chose from: a list made meanwhile could take a
    // newer process that took the pid for the one the row stands for.
    void noListIsMadeWhileTheQuestionIsOpen_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("ended");
        QTest::newRow("confirmed") << int(QMessageBox::Yes) << 1;
        QTest::newRow("declined") << int(QMessageBox::No) << 0;
    }
    void noListIsMadeWhileTheQuestionIsOpen() {
        QFETCH(int, answer);
        QFETCH(int, ended);
        insp->show();
        fill({proc(10, "bash"), proc(20, "sleep")});
        select_pid(20);
        monitor->calls.clear();
        bool paused_while_open = false;
        QStringList calls_while_open, rows_while_open;
        boxes.answer = QMessageBox::StandardButton(answer);
        boxes.while_open = [&] {
            paused_while_open = insp->is_paused();
            calls_while_open = monitor->calls;
            fill({proc(30, "sleep")});
            rows_while_open = pids();
        };
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QVERIFY(paused_while_open);
        QCOMPARE(calls_while_open, QStringList{"sync_worker_params"});
        QCOMPARE(rows_while_open, (QStringList{"10", "20"}));
        QCOMPARE(engine->terminations.size(), std::size_t(ended));
        // Listing goes on once the question is answered and the process ended.
        QVERIFY(!insp->is_paused());
        QCOMPARE(monitor->calls, (QStringList{"sync_worker_params", "sync_worker_params"}));
        fill({proc(30, "sleep")});
        QCOMPARE(pids(), QStringList{"30"});
    }

    // The keyboard alone ends a process: the arrow keys move between the
    // rows, and Tab and Shift+Tab leave the table, without changing the
    // selected process, for the controls round it, "Zorla Kapat" and
    // "Sonlandır" among them.
    void theKeyboardLeavesTheTableForTheActions() {
        insp->show();
        QVERIFY(QTest::qWaitForWindowActive(insp.get()));
        fill({proc(10, "a"), proc(20, "b"), proc(30, "c")});
        select_pid(10);
        QTableView* t = table();
        t->setFocus();
        QTest::keyClick(t, Qt::Key_Down);
        QCOMPARE(insp->_get_selected_pid(), std::optional<long long>(20));
        QTest::keyClick(t, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != t);
        QCOMPARE(insp->_get_selected_pid(), std::optional<long long>(20));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), t);
        QTest::keyClick(t, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), button("Zorla Kapat"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), button("Sonlandır"));
        QCOMPARE(insp->_get_selected_pid(), std::optional<long long>(20));
        boxes.answer = QMessageBox::Yes;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(engine->terminations.size(), std::size_t(1));
        QCOMPARE(engine->terminations[0].pid, 20LL);
        QCOMPARE(engine->terminations[0].force, false);
    }

    void aVanishedSelectionIsNotTargeted() {
        // The selected process is gone and another took its row index.
        insp->show();
        fill({proc(10, "a"), proc(20, "b"), proc(30, "c")});
        select_pid(30);
        fill({proc(40, "d"), proc(50, "e"), proc(60, "f")});
        boxes.answer = QMessageBox::Yes;
        QTest::mouseClick(button("Zorla Kapat"), Qt::LeftButton);
        QCOMPARE(boxes.calls.size(), std::size_t(1));
        QCOMPARE(boxes.calls[0].kind, QStringLiteral("information"));
        QVERIFY(engine->terminations.empty());
    }

    void rowWithoutANameCell() {
        insp->show();
        fill({proc(20, "x")});
        select_pid(20);
        // As a refresh that stopped short of the name leaves a row.
        delete qobject_cast<QTableWidget*>(table())->takeItem(0, 1);
        boxes.answer = QMessageBox::No;
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QCOMPARE(readable(boxes.calls[0].text), QStringLiteral("'20' (PID: 20) işlemini sonlandırmak istediğinize emin misiniz?"));
    }

    void markupInNamesAndMessagesStaysText() {
        insp->show();
        fill({proc(20, "x", "<b>x</b>")});
        select_pid(20);
        boxes.answer = QMessageBox::Yes;
        engine->result = {true, "'<b>x</b>' (PID 20) sonlandırma sinyali gönderildi (SIGTERM)."};
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QCOMPARE(readable(boxes.calls[0].text), QStringLiteral("'<b>x</b>' (PID: 20) işlemini sonlandırmak istediğinize emin misiniz?"));
        const QString message = QStringLiteral("'<b>x</b>' (PID 20) sonlandırma sinyali gönderildi (SIGTERM).");
        QCOMPARE(footer(), message);
        QCOMPARE(footer_label()->textFormat(), Qt::PlainText);
    }

    void qtBoxesUsePlainText() {
        // The real boxes: answered by a timer that presses No on the open box.
        QtMessageBoxes qt;
        QMessageBox* seen = nullptr;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    seen = box;
                    QCOMPARE(box->textFormat(), Qt::PlainText);
                    QCOMPARE(box->text(), QStringLiteral("a <b>b</b>"));
                    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                    box->button(QMessageBox::No)->click();
                }
        });
        const auto ans = qt.question(nullptr, QStringLiteral("t"), QStringLiteral("a <b>b</b>"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        QVERIFY(seen);
        QCOMPARE(ans, QMessageBox::No);
    }

    void dragByTheHeader() {
        insp->move(100, 100);
        insp->show();
        const QPoint start = insp->pos();
        // Below the header, or with the right button: no drag.
        for (const auto& [at, b] : {std::pair{QPoint(300, 69), Qt::LeftButton}, {QPoint(300, 30), Qt::RightButton}}) {
            vyr::test::press(insp.get(), at, b);
            vyr::test::move(insp.get(), at + QPoint(20, 10), Qt::LeftButton);
            vyr::test::release(insp.get(), at + QPoint(20, 10), b);
            QCOMPARE(insp->pos(), start);
        }
        vyr::test::press(insp.get(), QPoint(300, 68));
        vyr::test::move(insp.get(), QPoint(320, 78), Qt::LeftButton);
        QCOMPARE(insp->pos(), start + QPoint(20, 10));
        vyr::test::release(insp.get(), QPoint(320, 78));
        vyr::test::move(insp.get(), QPoint(400, 90), Qt::LeftButton);
        QCOMPARE(insp->pos(), start + QPoint(20, 10));
        // A press on the heading reaches the window too.
        QLabel* title = vyr::test::with_text<QLabel>(insp.get(), "Canlı Kaynak ve İşlem Denetçisi");
        vyr::test::press(title, QPoint(2, 2));
        vyr::test::move(title, QPoint(12, 7), Qt::LeftButton);
        QCOMPARE(insp->pos(), start + QPoint(30, 15));
    }
};

QTEST_MAIN(InspectorTest)
#include "inspector_test.moc"
