// The inspector's footer as its user meets it: the engine's answer on one
// line within the window's width, shortened in the process name so that
// the PID and the outcome stay whole, the name kept apart for the
// bidirectional algorithm, and the tool tip that holds the whole answer.
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <algorithm>

#include "inspector_fixture.hpp"
#include "vyr/app/drawing.hpp"

using namespace vyr::app;
using namespace vyr::test;

namespace {

// Whether `tip`, the text of a tool tip, is `text` broken into lines: at
// blanks, which the break then stands for, or between two characters.
bool wraps(const QString& tip, const QString& text) {
    int at = 0;
    for (const QString& line : tip.split(QLatin1Char('\n'))) {
        while (at > 0 && at < text.size() && text.at(at) == QLatin1Char(' ')) ++at;
        if (text.mid(at, line.size()) != line) return false;
        at += line.size();
    }
    while (at < text.size() && text.at(at) == QLatin1Char(' ')) ++at;
    return at == text.size();
}

// The window of the tool tip that `w` shows when the pointer rests on its
// centre, or an empty rectangle when it shows none.
QRect shown_tooltip(QWidget* w) {
    const QPoint at = w->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    QRect shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible()) shown = top->geometry();
    QToolTip::hideText();
    return shown;
}

}  // namespace

class FooterLabelTest : public vyr::test::InspectorFixture {
    Q_OBJECT

private slots:
    // The footer is laid out within the window's width and never widens it:
    // an answer too long for the line is shortened in its middle, within the
    // name when it names a process, so that the PID and the outcome stay whole;
    // the tool tip then holds it (its two ends when it is very long).
    void footerKeepsTheWindowItsWidth_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("head");  // what the footer starts with
        QTest::addColumn<QString>("tail");  // and ends with
        QTest::addColumn<QString>("tip");   // the tool tip, as text
        const QString term = QStringLiteral("' (PID 4242) sonlandırma sinyali gönderildi (SIGTERM).");
        const QString kill = QStringLiteral("' (PID 77) zorla kapatıldı (SIGKILL).");
        const QString name200 = QStringLiteral("uzun-") + QString(195, QLatin1Char('a'));
        const QString name131k(131000, QLatin1Char('n'));
        QTest::newRow("a name of 200 characters")
            << QStringLiteral("'") + name200 + term << QStringLiteral("'uzun-aaa") << term
            << QStringLiteral("'") + name200 + term;
        QTest::newRow("a name of 131000 characters")
            << QStringLiteral("'") + name131k + kill << QStringLiteral("'nnnn") << kill
            << QStringLiteral("'") + QString(255, QLatin1Char('n')) + QChar(0x2026) +
                   QString(256 - kill.size(), QLatin1Char('n')) + kill;
        const QString own_words = QStringLiteral("x' (PID 1) zorla kapatıldı ") + QString(200, QLatin1Char('y'));
        QTest::newRow("a name holding the engine's words")
            << QStringLiteral("'") + own_words + kill << QStringLiteral("'x' (PID 1)") << kill
            << QStringLiteral("'") + own_words + kill;
        const QString error = QStringLiteral("Hata: ") + QString(300, QLatin1Char('e')) + QStringLiteral(" sonu");
        QTest::newRow("a long error") << error << QStringLiteral("Hata: eee") << QStringLiteral("eee sonu") << error;
        QTest::newRow("a short answer") << QStringLiteral("PID 4242 artık çalışmıyor.")
                                        << QStringLiteral("PID 4242 artık çalışmıyor.")
                                        << QStringLiteral("PID 4242 artık çalışmıyor.") << QString();
    }
    void footerKeepsTheWindowItsWidth() {
        QFETCH(QString, message);
        QFETCH(QString, head);
        QFETCH(QString, tail);
        QFETCH(QString, tip);
        insp->show();
        fill({proc(4242, "sleep")});
        select_pid(4242);
        boxes.answer = QMessageBox::Yes;
        engine->result = {true, message.toStdString()};
        QTest::mouseClick(button("Sonlandır"), Qt::LeftButton);
        QCOMPARE(engine->terminations.size(), std::size_t(1));
        for (const int width : {780, 600}) {
            insp->resize(width, 530);
            for (int reopened = 0; reopened < 2; ++reopened) {
                const QString shown = footer();
                QCOMPARE(insp->width(), width);
                QVERIFY(insp->minimumSizeHint().width() <= width);
                QLabel* label = footer_label();
                QVERIFY(label);
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                         qPrintable(shown));
                QVERIFY2(shown.startsWith(head) && shown.endsWith(tail), qPrintable(shown));
                // The tip's lines fit the screen, measured in the tip's font,
                // and so does the tip itself.
                QTextDocument doc;
                doc.setHtml(label->toolTip());
                const QString tip_text = doc.toPlainText().replace(QChar(0x00A0), QLatin1Char(' '));
                QVERIFY2(wraps(readable(tip_text), tip), qPrintable(tip_text));
                const QRect screen = label->screen()->availableGeometry();
                for (const QString& line : tip_text.split(QLatin1Char('\n')))
                    QVERIFY2(QFontMetrics(QToolTip::font()).horizontalAdvance(line) <= screen.width(),
                             qPrintable(line));
                if (!tip.isEmpty()) {
                    const QRect tip_window = shown_tooltip(label);
                    QVERIFY2(screen.contains(tip_window), qPrintable(QStringLiteral("%1 x %2 at %3, %4")
                                                                         .arg(tip_window.width())
                                                                         .arg(tip_window.height())
                                                                         .arg(tip_window.x())
                                                                         .arg(tip_window.y())));
                }
                insp->hide();
                insp->show();
            }
        }
    }

    // A line too narrow for any of the name (a large font) shows "…" for it,
    // then the PID, and cuts the outcome at its end.
    void aNarrowLineKeepsThePidFirst() {
        end_with_answer(4242, QStringLiteral("'\u202Esleep' (PID 4242) sonlandırma sinyali gönderildi (SIGTERM)."));
        QLabel* label = footer_label();
        QVERIFY(label);
        label->setFont(make_clean_font(40));
        QApplication::processEvents();
        const QString shown = label->text();
        QVERIFY2(shown.startsWith(QStringLiteral("'…' (PID 4242)")) && shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    }

    // Whatever a name holds, the footer is one line of its font: line breaks,
    // tabs and the other control characters show as spaces, and neither the
    // label nor the window grows, not after hiding and showing again either.
    void footerStaysOneLine_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("230 line feeds") << QStringLiteral("a") + QString(230, QLatin1Char('\n')) + QStringLiteral("b");
        QTest::newRow("tabs") << QStringLiteral("a\tb\t\tc");
        QTest::newRow("carriage returns") << QStringLiteral("a\r\nb\rc");
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c");
        QTest::newRow("vertical tab, form feed, next line") << QStringLiteral("a\vb\fc\u0085d");
        QTest::newRow("a long name of line feeds")
            << QStringLiteral("a") + QStringLiteral("\n\r\n\u2028").repeated(400) + QStringLiteral("b");
    }
    void footerStaysOneLine() {
        QFETCH(QString, name);
        insp->show();
        QApplication::processEvents();
        const QLabel* before = footer_label();
        QVERIFY(before);
        const int hint = before->sizeHint().height();
        const int minimum = before->minimumSizeHint().height();
        const int height = before->height();
        const QString tail = QStringLiteral("' (PID 7) sonlandırma sinyali gönderildi (SIGTERM).");
        end_with_answer(7, QStringLiteral("'") + name + tail);
        const QString whole = breaks_as_spaces(QStringLiteral("'") + name + tail);
        for (int reopened = 0; reopened < 2; ++reopened) {
            const QString shown = raw_footer();
            QVERIFY2(std::none_of(shown.begin(), shown.end(), breaks_a_line), qPrintable(shown));
            QLabel* label = footer_label();
            QVERIFY(label);
            QCOMPARE(label->sizeHint().height(), hint);
            QCOMPARE(label->minimumSizeHint().height(), minimum);
            QCOMPARE(label->height(), height);
            QCOMPARE(insp->size(), QSize(780, 530));
            QVERIFY(insp->minimumSizeHint().height() <= 530);
            if (label->fontMetrics().horizontalAdvance(whole) <= label->contentsRect().width())
                QCOMPARE(footer(), whole);
            else
                QVERIFY2(footer().startsWith(QStringLiteral("'a")) && footer().endsWith(tail), qPrintable(footer()));
            // A tip, when the line is shortened, keeps within the screen too.
            QTextDocument doc;
            doc.setHtml(label->toolTip());
            QVERIFY(std::none_of(whole.begin(), whole.end(), breaks_a_line));
            if (!label->toolTip().isEmpty() && whole.size() < 512)
                QVERIFY(wraps(readable(doc.toPlainText().replace(QChar(0x00A0), QLatin1Char(' '))), whole));
            const QRect tip = shown_tooltip(label);
            QVERIFY(tip.isEmpty() || label->screen()->availableGeometry().contains(tip));
            insp->hide();
            insp->show();
        }
    }

    // A name cannot reorder the rest of the line: direction controls in it
    // (an override, an embedding, isolates left open or closed too often,
    // also where the name is shortened) end with the name, and the PID and
    // the outcome read left to right after it.
    void aNameKeepsItsDirectionToItself_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("right-to-left override") << QStringLiteral("\u202Esleep");
        QTest::newRow("right-to-left embedding") << QStringLiteral("\u202Bsleep \u05D0");
        QTest::newRow("an isolate closed before it opens") << QStringLiteral("\u2069\u202Esleep");
        QTest::newRow("an isolate left open") << QStringLiteral("\u2067\u202Esleep");
        QTest::newRow("a long name with an override") << QStringLiteral("\u202E") + QString(300, QLatin1Char('s'));
        QTest::newRow("an isolate whose end is cut off")
            << QStringLiteral("\u2067\u202E") + QString(300, QLatin1Char('s')) + QStringLiteral("\u2069") +
                   QString(300, QLatin1Char('z'));
        QTest::newRow("an isolate whose start is cut off")
            << QString(300, QLatin1Char('s')) + QStringLiteral("\u2067") + QString(300, QLatin1Char('z')) +
                   QStringLiteral("\u2069\u202E");
        QTest::newRow("an override after 230 line feeds")
            << QStringLiteral("satir-satir-ad-") + QString(230, QLatin1Char('\n')) + QStringLiteral("\u202Egpj.exe");
    }
    void aNameKeepsItsDirectionToItself() {
        QFETCH(QString, name);
        const QString tail = QStringLiteral("' (PID 70403) sonlandırma sinyali gönderildi (SIGTERM).");
        end_with_answer(70403, QStringLiteral("'") + name + tail);
        const QLabel* label = footer_label();
        QVERIFY(label);
        const QString shown = label->text();
        QVERIFY2(shown.endsWith(tail), qPrintable(shown));
        // Every isolate it holds is closed, and none closes more than it opened.
        int open = 0;
        for (const QChar c : shown) {
            if (c.unicode() >= 0x2066 && c.unicode() <= 0x2068) ++open;
            if (c.unicode() == 0x2069) QVERIFY(--open >= 0);
        }
        QCOMPARE(open, 0);
        // Laid out as the label lays it out: each character of the rest
        // stands right of the one before it, and right of the whole name.
        QVERIFY2(rest_follows_the_name(shown, tail.size(), label->font(), label->layoutDirection()),
                 qPrintable(shown));
        // So does the tool tip, on each of its lines, when the line is shortened.
        if (label->toolTip().isEmpty()) return;
        QTextDocument tip;
        tip.setDefaultFont(QToolTip::font());
        tip.setHtml(label->toolTip());
        const QString tip_text = tip.toPlainText();
        QVERIFY2(reads_left_to_right(tip, tip_text.lastIndexOf(QChar(0x2069)) + 1), qPrintable(tip_text));
    }
};

QTEST_MAIN(FooterLabelTest)
#include "footer_label_test.moc"
