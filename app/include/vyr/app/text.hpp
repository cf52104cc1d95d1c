// Figures and texts as the views show them.
#pragma once

#include <QString>

#include <string>

class QFont;

namespace vyr::app {

// A figure in fixed-point notation with `decimals` places, correctly rounded
// (an exact half to the even neighbour), a point as the decimal sign whatever
// the locale, no grouping: Python's "%.{decimals}f" % value.
QString fixed(double value, int decimals);
// A whole number in decimal.
QString integer(long long value);
// "%" followed by the figure: percent_text(42.5, 0) == "%42".
QString percent_text(double value, int decimals = 0);
// A UTF-8 text of a record or literal as a QString.
inline QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }
inline QString qs(const char* utf8) { return QString::fromUtf8(utf8); }
// A tool tip that shows `text` literally: Qt takes a tool tip that looks like
// markup for rich text, so the text is escaped into rich text of its own
// that keeps its blanks and lines (no wrapping, as with a plain tool tip).
QString plain_tooltip(const QString& text);
// The same with every line no wider than `width` pixels of `font` (the tool
// tip's): a longer line is broken at blanks where it has them, else between
// two characters. Blanks that end a line are left out. Direction controls
// (embeddings, overrides, isolates) that a broken line leaves open are closed
// at its end and opened again on the next line, as each line of a tip is a
// paragraph of its own.
QString plain_tooltip(const QString& text, const QFont& font, int width);
// A text of the system (a process name, user, command line or state, an
// answer that names a process) as the views show it, the same in every view:
// on one line, each character that would break the line or end its paragraph
// where it is laid out (the C0 and C1 controls, tab, line feed and carriage
// return among them, and the line and paragraph separators) a space; and each
// explicit direction control (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F,
// U+061C) shown as U+FFFD, as an undecodable byte of a name shows, so that it
// is seen where it stands and cannot reorder the text round it.
QString plain_line(QString text);
// `text` kept apart from what stands around it for the bidirectional
// algorithm, between a first-strong isolate (U+2068) and its closing mark
// (U+2069): a name with a right-to-left override cannot turn the figures
// after it around. Isolates that `text` opens are closed before that mark and
// ones it closes without opening them are left out, so that the last mark is
// the one that ends it; the mark also ends any embedding or override it starts.
QString bidi_isolated(const QString& text);
// A UTF-8 text as a view lays it out: its first 512 characters, then "…"
// when it goes on, so a very long name costs no more than a short one.
QString laid_out(const std::string& utf8);

}  // namespace vyr::app
