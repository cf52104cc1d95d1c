#include "fitted_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSizePolicy>
#include <QStringList>
#include <QToolTip>

#include <algorithm>

#include "vyr/app/text.hpp"

namespace vyr::app {

namespace {

const QChar kEllipsis(0x2026);

// Tool tips stay within this share of the screen's width.
int tooltip_width(const QWidget* w) {
    const QScreen* screen = w->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? std::max(1, screen->availableGeometry().width() / 2) : 640;
}

// Whether `c` may stand at the end of a line cut short: not a blank, nor a
// separator that would then lead to nothing.
bool ends_a_cut_line(QChar c) {
    return c != QLatin1Char(' ') && c != QLatin1Char('|') && c != QLatin1Char('/') && c != QChar(0x2022) &&
           c != QChar(0x2014);
}

// `line` cut after its last blank that leaves room for the ellipsis. A blank
// after a colon is passed over: a label goes with the figure it names.
QString fit_line(const QString& line, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(line) <= width) return line;
    const int room = width - metrics.horizontalAdvance(kEllipsis);
    for (int blank = line.lastIndexOf(QLatin1Char(' ')); blank > 0;
         blank = line.lastIndexOf(QLatin1Char(' '), blank - 1)) {
        if (line.at(blank - 1) == QLatin1Char(':')) continue;
        int end = blank;
        while (end > 0 && !ends_a_cut_line(line.at(end - 1))) --end;
        if (end == 0) break;
        const QString head = line.left(end);
        if (metrics.horizontalAdvance(head) <= room) return head + kEllipsis;
        blank = end;
    }
    return metrics.elidedText(line, Qt::ElideRight, width);
}

// `line` broken between its parts onto at most `spare` more lines: a part
// goes on the line before it while it fits there, or while no line is left.
QStringList broken_between_parts(const QString& line, const QFontMetrics& metrics, int width, int spare) {
    static const QRegularExpression separator(QStringLiteral(" +\\| +"));
    QStringList parts;
    QStringList separators;
    int from = 0;
    for (auto it = separator.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        parts << line.mid(from, m.capturedStart() - from);
        separators << m.captured();
        from = m.capturedEnd();
    }
    parts << line.mid(from);
    QStringList out{parts.front()};
    for (int i = 1; i < parts.size(); ++i) {
        const QString joined = out.back() + separators.at(i - 1) + parts.at(i);
        if (out.size() > spare || metrics.horizontalAdvance(joined) <= width)
            out.back() = joined;
        else
            out << parts.at(i);
    }
    return out;
}

}  // namespace

FittedText fit_lines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    const QStringList own_lines = text.split(QLatin1Char('\n'));
    int spare = std::max(0, lines - static_cast<int>(own_lines.size()));
    FittedText fitted;
    QStringList shown;
    for (const QString& own : own_lines) {
        const QStringList broken = metrics.horizontalAdvance(own) <= width
                                       ? QStringList{own}
                                       : broken_between_parts(own, metrics, width, spare);
        spare -= static_cast<int>(broken.size()) - 1;
        for (const QString& line : broken) {
            shown << fit_line(line, metrics, width);
            fitted.cut = fitted.cut || shown.back() != line;
        }
    }
    fitted.text = shown.join(QLatin1Char('\n'));
    return fitted;
}

FittedLabel::FittedLabel(int lines) : lines_(lines) {
    setTextFormat(Qt::PlainText);
    // The window's width decides the lines', never the text; the label is
    // its lines high.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FittedLabel::set_message(const QString& message) {
    message_ = message;
    whole_ = whole_text(message);
    shortened_ = fit_to_width();
    refresh_tooltip();
}

bool FittedLabel::whole_holds_all(const QString&) const { return true; }

// The height the label asks for its text, with the lines the text has
// counted as the label's `lines_`: what the style keeps round the text stays.
int FittedLabel::label_height() const {
    const int shown_lines = static_cast<int>(text().count(QLatin1Char('\n'))) + 1;
    return QLabel::sizeHint().height() + (lines_ - shown_lines) * fontMetrics().lineSpacing();
}

QSize FittedLabel::sizeHint() const { return {QLabel::sizeHint().width(), label_height()}; }

QSize FittedLabel::minimumSizeHint() const { return {QLabel::minimumSizeHint().width(), label_height()}; }

bool FittedLabel::event(QEvent* event) {
    // The tip is laid out for the screen the label is on when it is asked for.
    if (event->type() == QEvent::ToolTip) refresh_tooltip();
    return QLabel::event(event);
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit();
}

// A new width or font fits the lines again. The tip is made of the message
// alone, so it is made again only where the lines start or stop shortening it.
void FittedLabel::refit() {
    const bool shortened = fit_to_width();
    if (shortened == shortened_) return;
    shortened_ = shortened;
    refresh_tooltip();
}

// The width that QLabel lays the text out in: its contents less its margin
// on each side and, on a label with a frame (the summary lines' border),
// less the indent that it keeps from the frame at the aligned edge. The
// same room is kept from the other edge, so that no text runs under the
// border there.
int FittedLabel::text_width() const {
    int indent = this->indent();
    if (indent < 0) indent = frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin() : 0;
    return contentsRect().width() - 2 * margin() - 2 * std::max(indent, 0);
}

// Sets the label's text for the message in its width; returns whether it
// shows less than the whole message.
bool FittedLabel::fit_to_width() {
    const FittedText fitted = fitted_text(message_, fontMetrics(), text_width());
    if (fitted.text != text()) setText(fitted.text);
    return !whole_holds_all(message_) || fitted.cut;
}

// The whole message on lines no wider than the tool tip's share of the
// screen, when the label had to shorten it.
void FittedLabel::refresh_tooltip() {
    const QString tip = shortened_ ? plain_tooltip(whole_, QToolTip::font(), tooltip_width(this)) : QString();
    if (tip != toolTip()) setToolTip(tip);
}

SummaryLabel::SummaryLabel(int lines) : FittedLabel(lines) { setAlignment(Qt::AlignLeft | Qt::AlignTop); }

FittedText SummaryLabel::fitted_text(const QString& message, const QFontMetrics& metrics, int width) const {
    return fit_lines(message, metrics, width, lines());
}

}  // namespace vyr::app
