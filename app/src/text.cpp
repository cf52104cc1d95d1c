#include "vyr/app/text.hpp"

#include "vyr/numfmt.hpp"

#include <QFont>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <cstddef>
#include <string>

namespace vyr::app {

QString fixed(double value, int decimals) {
    return QString::fromStdString(vyr::numfmt::fixed(value, decimals));
}

QString integer(long long value) { return QString::fromStdString(vyr::numfmt::integer(value)); }

QString percent_text(double value, int decimals) {
    return QStringLiteral("%") + fixed(value, decimals);
}

QString plain_tooltip(const QString& text) {
    // Escaped into rich text whose lines are kept as they are: Qt word-wraps
    // rich tool tips into a narrow box otherwise, which a plain one never is.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {

QString without_trailing_blanks(const QString& s) {
    int end = s.size();
    while (end > 0 && s.at(end - 1).isSpace()) --end;
    return s.left(end);
}

constexpr ushort kPopDirectionalFormatting = 0x202C;
constexpr ushort kPopDirectionalIsolate = 0x2069;

bool opens_an_embedding(ushort u) { return (u >= 0x202A && u <= 0x202B) || (u >= 0x202D && u <= 0x202E); }
bool opens_an_isolate(ushort u) { return u >= 0x2066 && u <= 0x2068; }

// The explicit direction controls open after `line` (the characters that
// opened them, outermost first), given those open before it: an embedding or
// override ends with the next U+202C inside the same isolate, an isolate with
// the next U+2069, which ends whatever was opened inside it too.
QString open_after(QString open, const QString& line) {
    for (const QChar c : line) {
        const ushort u = c.unicode();
        if (opens_an_embedding(u) || opens_an_isolate(u)) {
            open += c;
        } else if (u == kPopDirectionalFormatting) {
            if (!open.isEmpty() && opens_an_embedding(open.back().unicode())) open.chop(1);
        } else if (u == kPopDirectionalIsolate) {
            int at = open.size() - 1;
            while (at >= 0 && !opens_an_isolate(open.at(at).unicode())) --at;
            if (at >= 0) open.truncate(at);
        }
    }
    return open;
}

// The marks that close the controls `open`, innermost first.
QString closing(const QString& open) {
    QString marks;
    for (int i = open.size() - 1; i >= 0; --i)
        marks += QChar(opens_an_isolate(open.at(i).unicode()) ? kPopDirectionalIsolate : kPopDirectionalFormatting);
    return marks;
}

// Appends the lines of `paragraph` laid out in `width` pixels of `font` to
// `lines`. The layout lets the blanks that end a line hang past the width;
// the tip would show them, so they are left out. Each line of a tip is a
// paragraph of its own for the bidirectional algorithm: a line opens again
// the direction controls open where it starts and closes those open where it
// ends, so that they act on the same text as in `paragraph`.
void wrap_paragraph(const QString& paragraph, const QFont& font, int width, QStringList& lines) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    const int before = lines.size();
    QString open;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString part = without_trailing_blanks(paragraph.mid(line.textStart(), line.textLength()));
        const QString open_before = open;
        open = open_after(open, part);
        lines << open_before + part + closing(open);
    }
    layout.endLayout();
    if (lines.size() == before) lines << QString();  // an empty line stays one
}

}  // namespace

namespace {

// The explicit direction controls: embeddings, overrides and their end
// (U+202A-U+202E), isolates and their end (U+2066-U+2069), and the marks
// (left-to-right, right-to-left and Arabic letter mark).
bool is_direction_control(ushort u) {
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
           u == 0x061C;
}

}  // namespace

QString plain_line(QString text) {
    for (QChar& c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) c = QLatin1Char(' ');
        else if (is_direction_control(u)) c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString bidi_isolated(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(0x2068);  // first strong isolate
    int open = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (opens_an_isolate(u)) {
            ++open;
        } else if (u == kPopDirectionalIsolate) {
            if (open == 0) continue;
            --open;
        }
        out += c;
    }
    out += QString(open + 1, QChar(kPopDirectionalIsolate));
    return out;
}

QString plain_tooltip(const QString& text, const QFont& font, int width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) wrap_paragraph(paragraph, font, width, lines);
    return plain_tooltip(lines.join(QLatin1Char('\n')));
}

// Texts longer than this many characters are cut where the views lay them
// out (cells and tool tips): laying a text out takes time along its
// whole length, and this many characters are wider than any screen already.
namespace {
constexpr std::size_t kLaidOutChars = 512;
}  // namespace

// The first kLaidOutChars characters of a UTF-8 text, "…" after them when the
// text goes on. Each byte that does not continue a sequence starts a
// character (an invalid one shows as one); at most four bytes are taken per
// character, so invalid text is bounded too.
QString laid_out(const std::string& utf8) {
    if (utf8.size() <= kLaidOutChars) return qs(utf8);
    std::size_t chars = 0;
    std::size_t end = 0;
    for (; end < utf8.size() && end < 4 * kLaidOutChars; ++end)
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80 && chars++ == kLaidOutChars) break;
    if (end == utf8.size()) return qs(utf8);
    return qs(utf8.substr(0, end)) + QChar(0x2026);
}

}  // namespace vyr::app
