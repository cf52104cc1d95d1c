// The drawing helpers, the metric table, the figure texts and the reading of
// settings values.
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>

#include "test_support.hpp"
#include "vyr/app/capsule.hpp"
#include "vyr/app/drawing.hpp"
#include "vyr/app/inspector.hpp"
#include "vyr/app/metric_meta.hpp"
#include "vyr/app/popup.hpp"
#include "vyr/app/settings_store.hpp"
#include "vyr/app/text.hpp"

using namespace vyr::app;
using vyr::app::SettingValue;

// Registering SettingValue as a metatype is what lets it serve as a QTest data column and be read
// back with QFETCH in the two setting tests.
Q_DECLARE_METATYPE(vyr::app::SettingValue)

class DrawingTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every other slot, so every test function has the bundled font family
    // available when it builds fonts.
    void initTestCase() { vyr::test::load_roboto(); }

    // The rows fix the thresholds: 88 and above is red, with no upper clamp at 150; from 75 up to
    // just below 88 is amber; anything lower, negative or NaN gets the default colour passed in.
    void levelColor_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("expected");
        const QString d = QStringLiteral("#0284C7");
        QTest::newRow("88 is red") << 88.0 << "#DC2626";
        QTest::newRow("150 is red, no clamp") << 150.0 << "#DC2626";
        QTest::newRow("87.99 is amber") << 87.99 << "#D97706";
        QTest::newRow("75 is amber") << 75.0 << "#D97706";
        QTest::newRow("74.99 keeps the default") << 74.99 << d;
        QTest::newRow("0 keeps the default") << 0.0 << d;
        QTest::newRow("-5 keeps the default") << -5.0 << d;
        QTest::newRow("NaN keeps the default") << std::nan("") << d;
    }
    void levelColor() {
        QFETCH(double, percent);
        QFETCH(QString, expected);
        QCOMPARE(level_color(percent, QStringLiteral("#0284C7")), expected);
    }

    // The fallback is handed back unchanged even when it is no colour at all, so level_color
    // neither parses nor normalises it.
    void defaultColourIsReturnedAsGiven() {
        QCOMPARE(level_color(10, QStringLiteral("not a colour")), QStringLiteral("not a colour"));
    }

    // Two calls with the same size must give separate QFont values, so later edits to `a` (size
    // 20, italic) leave `b` at 9 points and upright.
    void cleanFont() {
        vyr::test::load_roboto();
        QFont a = make_clean_font(9);
        QFont b = make_clean_font(9);
        QCOMPARE(a.family(), QStringLiteral("Roboto"));
        QCOMPARE(a.pointSize(), 9);
        QCOMPARE(a.weight(), int(QFont::Bold));
        QVERIFY(a.bold());
        // The style strategy is a combination of flags, so both sides are cast to int and compared
        // as one value.
        QCOMPARE(int(a.styleStrategy()), int(QFont::PreferAntialias | QFont::PreferQuality));
        QCOMPARE(a.hintingPreference(), QFont::PreferFullHinting);
        QVERIFY(!a.italic());
        QCOMPARE(a.stretch(), QFont().stretch());
        a.setPointSize(20);
        a.setItalic(true);
        QCOMPARE(b.pointSize(), 9);
        QVERIFY(!b.italic());
        // The registered family is the one Qt resolves to.
        QCOMPARE(QFontInfo(make_clean_font(10)).family(), QStringLiteral("Roboto"));
    }

    // The fonts the views get and paint their texts in. Where a logical pixel
    // is a device pixel they are fully hinted; on a scaled screen they are not
    // hinted, or the hinting of the logical size, enlarged, would set the
    // letters unevenly apart. Run once as it is and once more with
    // QT_SCALE_FACTOR=2.
    void fontsFollowThePixelRatio() {
        // The expected ratio comes from the environment and defaults to 1, and the check on qApp
        // confirms that the application really runs at that ratio before the hinting is judged.
        const double ratio = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        QCOMPARE(qApp->devicePixelRatio(), qreal(ratio));
        // For example, QT_SCALE_FACTOR=2 gives ratio 2, so no hinting is expected; without the
        // variable the ratio is 1 and full hinting is expected.
        const QFont::HintingPreference expected = ratio > 1 ? QFont::PreferNoHinting : QFont::PreferFullHinting;
        QCOMPARE(make_clean_font(10).hintingPreference(), expected);

        // Fake controller and engine stand in as data sources, so the capsule, popup and inspector
        // can be built and painted without live system readings.
        vyr::test::FakeController monitor;
        vyr::test::FakeEngine engine;
        vyr::SystemMetricsSnapshot snap;
        snap.workload_label = "Dengeli";
        snap.uptime_str = "1 gün 02:03";
        SingleMainCapsule capsule(&monitor);
        // A value and colour are given so the capsule has a figure to paint; without texts the
        // hinting loop below would have nothing to check.
        capsule.update_main(41.5, QStringLiteral("#15803D"));
        VyrVerticalPopup popup(&monitor);
        popup.update_snapshot(snap);
        VyrProcessInspectorDialog inspector(&engine, &monitor.store, &monitor);
        vyr::ProcessEntry e;
        e.pid = 7;
        e.name = e.display_name = "firefox";
        e.username = "ayse";
        inspector.show();
        // One process row plus the snapshot fills the inspector's table and labels, so its
        // painting holds texts as well.
        inspector.update_data(snap, {e});
        for (QWidget* view : std::initializer_list<QWidget*>{&capsule, &popup, &inspector}) {
            // Each view grows to at least its size hint so its texts are laid out and painted
            // instead of being cut off by a default size.
            view->resize(view->sizeHint().expandedTo(view->size()));
            const vyr::test::Painting painting = vyr::test::painting_of(view);
            // Without this check an empty painting would pass the hinting loop having checked
            // nothing.
            QVERIFY(!painting.texts.empty());
            for (const vyr::test::PaintedText& t : painting.texts)
                QVERIFY2(t.font.hintingPreference() == expected,
                         qPrintable(QStringLiteral("%1 in %2: %3").arg(t.text, t.font.toString()).arg(t.font.hintingPreference())));
        }
        // What the inspector's widgets hold, also where they paint nothing yet.
        for (QWidget* w : inspector.findChildren<QWidget*>())
            if (w->font().family() == QLatin1String("Roboto"))
                QVERIFY2(w->font().hintingPreference() == expected, w->metaObject()->className());
    }

    // Keys are matched exactly: an upper-case key, an empty key and an unknown key all draw
    // nothing.
    void iconLeavesPainterState_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("draws");
        QTest::newRow("workload") << "workload" << true;
        QTest::newRow("cpu") << "cpu" << true;
        QTest::newRow("ram") << "ram" << true;
        QTest::newRow("disk") << "disk" << true;
        QTest::newRow("swap") << "swap" << true;
        QTest::newRow("other case") << "CPU" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unknown") << "net" << false;
    }
    // Each row also pins the pen and brush that draw_metric_vector_icon leaves set on the painter,
    // and bounds where it may paint.
    void iconLeavesPainterState() {
        QFETCH(QString, key);
        QFETCH(bool, draws);
        const QColor colour(QStringLiteral("#4F46E5"));
        // A 41-pixel square has 20.5 as the exact centre of pixel 20, so the icon sits in the
        // middle.
        QImage img(41, 41, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            // A wide red pen and a green brush are set first, so a function that left the painter
            // untouched would fail the checks on its state below.
            p.setPen(QPen(Qt::red, 7));
            p.setBrush(Qt::green);
            draw_metric_vector_icon(p, key, 20.5, 20.5, colour);
            // The else branch also covers keys that draw nothing, so even those leave a 1.5-wide
            // round pen in the given colour and no brush.
            if (key == QLatin1String("disk")) {
                QCOMPARE(p.pen().style(), Qt::NoPen);
                QCOMPARE(p.brush().style(), Qt::SolidPattern);
                QCOMPARE(p.brush().color(), colour);
            } else {
                QCOMPARE(p.pen().style(), Qt::SolidLine);
                QCOMPARE(p.pen().widthF(), 1.5);
                QCOMPARE(p.pen().color(), colour);
                QCOMPARE(p.pen().capStyle(), Qt::RoundCap);
                QCOMPARE(p.pen().joinStyle(), Qt::RoundJoin);
                QCOMPARE(p.brush().style(), Qt::NoBrush);
            }
        }
        // Everything painted lies within 8 units of the centre plus the stroke.
        int painted = 0;
        // Every pixel that is not fully transparent counts as painted, antialiased edges included.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 0) {
                    ++painted;
                    // The test measures from each pixel's centre, x + 0.5. For example, pixel 11
                    // lies 9 from 20.5 and passes, while pixel 10 lies 10 away and fails.
                    QVERIFY2(std::abs(x + 0.5 - 20.5) <= 9.25 && std::abs(y + 0.5 - 20.5) <= 9.25,
                             qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
        // Drawing keys must leave at least one pixel painted, and every other key must leave the
        // image fully transparent.
        QCOMPARE(painted > 0, draws);
    }

    void iconMovesWithTheCentre() {
        // A centre moved by whole pixels moves the image by exactly that much.
        auto render = [](double cx, double cy) {
            // Each call paints into a fresh, transparent 48-pixel image, so the two renders share
            // no state.
            QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            draw_metric_vector_icon(p, QStringLiteral("swap"), cx, cy, Qt::black);
            return img;
        };
        // The centres differ by exactly 3 in x (20.5 - 17.5) and 5 in y (21 - 16), the offset used
        // in the pixel comparison.
        const QImage a = render(17.5, 16.0);
        const QImage b = render(20.5, 21.0);
        // The loop bounds keep x + 3 and y + 5 inside the 48-pixel image, so only the overlapping
        // area is compared.
        for (int y = 0; y + 5 < 48; ++y)
            for (int x = 0; x + 3 < 48; ++x) QCOMPARE(b.pixel(x + 3, y + 5), a.pixel(x, y));
        // Half a pixel is not snapped away.
        QVERIFY(render(17.5, 16.0) != render(18.0, 16.0));
    }

    // Rounding is half to even: 42.5 gives 42, 43.5 gives 44, 2.5 gives 2. The doubles for 1.005
    // and 2.675 sit just below the half, so they round down.
    void figureTexts_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("percent");
        QTest::newRow("42.5 to even") << 42.5 << 0 << "%42";
        QTest::newRow("43.5 to even") << 43.5 << 0 << "%44";
        QTest::newRow("2.5 to even") << 2.5 << 0 << "%2";
        QTest::newRow("99.6 up") << 99.6 << 0 << "%100";
        QTest::newRow("zero") << 0.0 << 0 << "%0";
        QTest::newRow("one decimal") << 12.25 << 1 << "%12.2";
        QTest::newRow("stored below the half") << 1.005 << 2 << "%1.00";
        QTest::newRow("2.675 stored below") << 2.675 << 2 << "%2.67";
    }
    void figureTexts() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, percent);
        QCOMPARE(percent_text(value, decimals), percent);
        // fixed gives the same digits without the leading percent sign, which mid(1) removes from
        // the expected text.
        QCOMPARE(fixed(value, decimals), percent.mid(1));
    }

    // Both the C numeric locale and Qt's default locale are set to Turkish, which writes a decimal
    // comma, yet the figures must still show a point and no grouping.
    void figuresIgnoreADecimalCommaLocale() {
        // QSKIP's variable part is given, empty: ISO C++17 wants one there.
        if (!std::setlocale(LC_NUMERIC, "tr_TR.UTF-8")) QSKIP("no tr_TR.UTF-8 locale", );
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        QCOMPARE(fixed(1234.5, 2), QStringLiteral("1234.50"));
        // With no decimals argument, 42.5 gives "%42", the same as the zero-decimal row in
        // figureTexts.
        QCOMPARE(percent_text(42.5), QStringLiteral("%42"));
        // Both locales go back to C, so the tests that run afterwards see the usual formatting.
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(QLocale::c());
    }

    void plainTooltipShowsMarkupLiterally_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("tags") << "Komut: sh -c 'echo <b>x</b>'\nDurum: running";
        QTest::newRow("comparisons") << "Komut: a < b > c & d\nDurum: sleeping";
        QTest::newRow("entity and blanks") << "Komut: x  &amp;  y\nDurum: zombie";
    }
    void plainTooltipShowsMarkupLiterally() {
        QFETCH(QString, text);
        QTextDocument doc;
        // plain_tooltip's result is read as HTML, and the plain text must equal the input, so its
        // angle brackets, ampersands, entities and double blanks come through literally and the
        // line break is kept.
        doc.setHtml(plain_tooltip(text));
        QString shown = doc.toPlainText();
        shown.replace(QChar(0x00A0), QLatin1Char(' '));
        QCOMPARE(shown, text);
        // Kept on its lines however narrow the box, as a plain tool tip is.
        doc.setTextWidth(60);
        QVERIFY(doc.size().width() > 60);  // lays the text out
        int lines = 0;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) lines += b.layout()->lineCount();
        // Two lines means one per input line, with neither wrapped to fit the narrow width.
        QCOMPARE(lines, 2);
    }

    // Bounded to a width: each line fits it in the given font, breaks fall
    // at blanks where there are any, and the text, its markup and its own
    // lines (empty ones too) stay as they were.
    void plainTooltipWithinAWidth_data() {
        // Each row gives the lines expected when the width is the widest of them or five "n",
        // whichever is wider.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fits") << "Komut: a < b\nDurum: running" << QStringList{"Komut: a < b", "Durum: running"};
        QTest::newRow("broken at blanks") << "aaaa <b>bbbb</b> cccc" << QStringList{"aaaa", "<b>bbbb</b>", "cccc"};
        // With no blank to break at, 12 "n" in the width of five split between characters into 5,
        // 5 and 2.
        QTest::newRow("one long word") << QString(12, QLatin1Char('n')) << QStringList{"nnnnn", "nnnnn", "nn"};
        // Empty lines and a leading blank survive, while the two trailing blanks are dropped from
        // the last line.
        QTest::newRow("empty lines kept") << "a\n\n b  " << QStringList{"a", "", " b"};
    }
    void plainTooltipWithinAWidth() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        vyr::test::load_roboto();
        const QFont font = make_clean_font(10);
        const QFontMetrics metrics(font);
        // As wide as the widest line wanted, or five "n".
        int width = metrics.horizontalAdvance(QString(5, QLatin1Char('n')));
        for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setHtml(plain_tooltip(text, font, width));
        QCOMPARE(doc.toPlainText().replace(QChar(0x00A0), QLatin1Char(' ')).split(QLatin1Char('\n')), lines);
        // idealWidth includes the document margin on both sides, so twice the margin is taken off
        // before comparing with the bound.
        QVERIFY(doc.idealWidth() - 2 * doc.documentMargin() <= width);
    }

    void metricTable() {
        QStringList keys;
        // The table's order is checked as well as its keys, so reordering METRIC_META breaks this
        // test.
        for (const auto& m : METRIC_META) keys << m.key;
        QCOMPARE(keys, (QStringList{"workload", "cpu", "ram", "disk", "swap"}));
        const MetricMeta* disk = find_metric_meta("disk");
        QVERIFY(disk);
        // short_ holds UTF-8 bytes, and converting it first makes the size a count of characters
        // rather than bytes.
        const QString s = QString::fromUtf8(disk->short_);
        QCOMPARE(s.size(), 4);
        QCOMPARE(s.at(1).unicode(), ushort(0x0130));
        QCOMPARE(QString::fromUtf8(find_metric_meta("cpu")->title).at(0).unicode(), ushort(0x0130));
        QCOMPARE(QString::fromUtf8(find_metric_meta("workload")->full_title),
                 QStringLiteral("Genel İş Yükü & Ruvivu Dengesi"));
        QCOMPARE(QString::fromUtf8(find_metric_meta("swap")->accent), QStringLiteral("#7C3AED"));
        // Lookup is case-sensitive and returns null for a missing or empty key, which is why the
        // earlier calls are guarded by QVERIFY or used only with known keys.
        QVERIFY(!find_metric_meta("CPU"));
        QVERIFY(!find_metric_meta(""));
    }

    // Truthiness is judged as in Python: NaN is true, the text "false" is true because it is not
    // empty, and empty text, lists and objects are false.
    void settingTruthiness_data() {
        QTest::addColumn<SettingValue>("value");
        QTest::addColumn<bool>("truthy");
        QTest::newRow("null") << SettingValue() << false;
        QTest::newRow("true") << SettingValue(true) << true;
        QTest::newRow("false") << SettingValue(false) << false;
        QTest::newRow("1") << SettingValue(1) << true;
        QTest::newRow("0") << SettingValue(0) << false;
        QTest::newRow("0.0") << SettingValue(0.0) << false;
        QTest::newRow("NaN") << SettingValue(std::nan("")) << true;
        QTest::newRow("text") << SettingValue("false") << true;
        QTest::newRow("empty text") << SettingValue("") << false;
        QTest::newRow("empty list") << SettingValue(SettingValue::List{}) << false;
        QTest::newRow("list") << SettingValue(SettingValue::List{SettingValue()}) << true;
        QTest::newRow("empty object") << SettingValue(SettingValue::Object{}) << false;
    }
    void settingTruthiness() {
        QFETCH(SettingValue, value);
        QFETCH(bool, truthy);
        QCOMPARE(value.truthy(), truthy);
    }

    // to_int reads numbers, booleans and integer text, cutting floats toward zero and clamping to
    // the long long range; as_integer gives a value only for ints and booleans.
    void settingWholeNumber_data() {
        QTest::addColumn<SettingValue>("value");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qlonglong>("expected");
        QTest::addColumn<bool>("integer");  // an int in Python's sense (bool included)
        const qlonglong big = std::numeric_limits<long long>::max();
        const qlonglong small = std::numeric_limits<long long>::min();
        QTest::newRow("int") << SettingValue(210) << true << 210LL << true;
        QTest::newRow("negative") << SettingValue(-3) << true << -3LL << true;
        QTest::newRow("true") << SettingValue(true) << true << 1LL << true;
        QTest::newRow("false") << SettingValue(false) << true << 0LL << true;
        QTest::newRow("float truncates") << SettingValue(65.9) << true << 65LL << false;
        // Cutting toward zero turns -0.9 into 0, not -1.
        QTest::newRow("negative float truncates") << SettingValue(-0.9) << true << 0LL << false;
        QTest::newRow("text") << SettingValue("65") << true << 65LL << false;
        QTest::newRow("text with blanks and sign") << SettingValue(" -7\n") << true << -7LL << false;
        QTest::newRow("underscores") << SettingValue("1_000") << true << 1000LL << false;
        // Out-of-range text, however far past 64 bits, ends at the long long limit for its sign
        // and never at a wrapped value.
        QTest::newRow("huge text clamps") << SettingValue("99999999999999999999") << true << big << false;
        // Digits past 64 bits never wrap round: 2**64 + 100 is no 100, 2**64 no 0.
        QTest::newRow("2**64 + 100") << SettingValue("18446744073709551716") << true << big << false;
        QTest::newRow("2**64") << SettingValue("18446744073709551616") << true << big << false;
        QTest::newRow("-2**64") << SettingValue("-18446744073709551616") << true << small << false;
        QTest::newRow("2**63") << SettingValue("9223372036854775808") << true << big << false;
        QTest::newRow("-2**63") << SettingValue("-9223372036854775808") << true << small << false;
        QTest::newRow("300 digits") << SettingValue(std::string(300, '9')) << true << big << false;
        // 4299 zeros plus one digit, 4300 characters, are still read as 7; the next row, with one
        // zero more, is refused.
        QTest::newRow("4300 digits") << SettingValue(std::string(4299, '0') + "7") << true << 7LL << false;
        QTest::newRow("4301 digits") << SettingValue(std::string(4300, '0') + "7") << false << 0LL << false;
        // Digits and blanks of every script, as int() takes them.
        QTest::newRow("Arabic-Indic digits") << SettingValue("\xd9\xa1\xd9\xa2\xd9\xa3") << true << 123LL << false;
        QTest::newRow("full-width digits and blanks")
            << SettingValue("\xc2\xa0 \xef\xbc\x92\xef\xbc\x94\xef\xbc\x90\xe3\x80\x80") << true << 240LL << false;
        QTest::newRow("scripts mixed, underscore") << SettingValue("1_\xd9\xa2") << true << 12LL << false;
        // A blank is allowed only around the number: one between digits, a control separator, a
        // NUL, a malformed UTF-8 sequence or a non-ASCII plus sign makes the text unreadable.
        QTest::newRow("blank inside") << SettingValue("6\xc2\xa0" "5") << false << 0LL << false;
        QTest::newRow("ASCII separator is no blank") << SettingValue("\x1c" "5") << false << 0LL << false;
        QTest::newRow("NUL") << SettingValue(std::string("5\0", 2)) << false << 0LL << false;
        QTest::newRow("overlong UTF-8 five") << SettingValue("\xc0\xb5") << false << 0LL << false;
        QTest::newRow("full-width plus") << SettingValue("\xef\xbc\x8b" "5") << false << 0LL << false;
        // A finite float too large for the type clamps like text does, while NaN and infinity
        // below cannot be read at all.
        QTest::newRow("huge float clamps") << SettingValue(1e300) << true << big << false;
        QTest::newRow("decimal text") << SettingValue("6.5") << false << 0LL << false;
        QTest::newRow("word") << SettingValue("abc") << false << 0LL << false;
        QTest::newRow("empty text") << SettingValue("") << false << 0LL << false;
        // An underscore must sit between two digits, so doubled or trailing underscores are
        // refused.
        QTest::newRow("double underscore") << SettingValue("1__0") << false << 0LL << false;
        QTest::newRow("trailing underscore") << SettingValue("10_") << false << 0LL << false;
        QTest::newRow("sign only") << SettingValue("-") << false << 0LL << false;
        QTest::newRow("null") << SettingValue() << false << 0LL << false;
        QTest::newRow("NaN") << SettingValue(std::nan("")) << false << 0LL << false;
        QTest::newRow("infinity") << SettingValue(HUGE_VAL) << false << 0LL << false;
        QTest::newRow("list") << SettingValue(SettingValue::List{SettingValue(1)}) << false << 0LL << false;
    }
    void settingWholeNumber() {
        QFETCH(SettingValue, value);
        QFETCH(bool, readable);
        QFETCH(qlonglong, expected);
        QFETCH(bool, integer);
        // to_int returns an optional, and its value is compared only in rows where the text or
        // number is expected to be readable.
        const auto got = value.to_int();
        QCOMPARE(got.has_value(), readable);
        if (readable) QCOMPARE(qlonglong(*got), expected);
        // When as_integer gives a value, it must be the same number that to_int gave.
        const auto exact = value.as_integer();
        QCOMPARE(exact.has_value(), integer);
        if (integer) QCOMPARE(qlonglong(*exact), expected);
    }
};

// QTEST_MAIN builds the application object, which the widget tests need, and runs every private
// slot, pairing each _data slot with its test.
QTEST_MAIN(DrawingTest)
#include "drawing_test.moc"
