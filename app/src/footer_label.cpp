#include "footer_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QSizePolicy>
#include <QToolTip>

#include <algorithm>
#include <optional>

#include "vyr/app/text.hpp"

namespace vyr::app {

namespace {

// Characters kept from each end of a longer message before it is measured:
// more than any screen shows on one line.
constexpr int kKeptEachEnd = 256;

const QChar kEllipsis(0x2026);

// Moves a cut at `at` off the middle of a surrogate pair.
int whole_char_cut(const QString& s, int at) {
    return at > 0 && at < s.size() && s.at(at).isLowSurrogate() ? at - 1 : at;
}

// The first and last kKeptEachEnd characters of `s` with "…" between them,
// or `s` itself when it is not longer than both together.
QString ends_of(const QString& s) {
    if (s.size() <= 2 * kKeptEachEnd) return s;
    const int head = whole_char_cut(s, kKeptEachEnd);
    const int tail = whole_char_cut(s, s.size() - kKeptEachEnd);
    return s.left(head) + kEllipsis + s.mid(tail);
}

// An answer of the engine that names a process: "'" name "' (PID n) ...".
struct NamedAnswer {
    QString name;
    QString rest;  // from the apostrophe that closes the name
};

// `line` as a named answer, when it is one. A name may hold "' (PID "
// itself, so the last one closes it.
std::optional<NamedAnswer> named_answer(const QString& line) {
    const int name_end = line.lastIndexOf(QStringLiteral("' (PID "));
    if (!line.startsWith(QLatin1Char('\'')) || name_end <= 0) return std::nullopt;
    return NamedAnswer{line.mid(1, name_end - 1), line.mid(name_end)};
}

QString shown_answer(const QString& name, const QString& rest) {
    return QLatin1Char('\'') + bidi_isolated(name) + rest;
}

// `kept` (one line, its ends kept) as it is shown whole.
QString whole_line(const QString& kept) {
    const std::optional<NamedAnswer> answer = named_answer(kept);
    return answer ? shown_answer(answer->name, answer->rest) : kept;
}

// Tool tips stay within this share of the screen's width.
int tooltip_width(const QWidget* w) {
    const QScreen* screen = w->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? std::max(1, screen->availableGeometry().width() / 2) : 640;
}

}  // namespace

QString fit_footer_text(const QString& message, const QFontMetrics& metrics, int width) {
    const QString kept = plain_line(ends_of(message));
    if (metrics.horizontalAdvance(kept) <= width) return whole_line(kept);
    if (const std::optional<NamedAnswer> answer = named_answer(kept)) {
        const QString apostrophe = QStringLiteral("'");
        const int room = width - metrics.horizontalAdvance(apostrophe) - metrics.horizontalAdvance(answer->rest);
        if (room >= metrics.horizontalAdvance(kEllipsis))
            return shown_answer(metrics.elidedText(answer->name, Qt::ElideMiddle, room), answer->rest);
        // Too narrow for any of the name: it is "…", and the rest is cut at
        // its end, so the PID comes first.
        const QString head = apostrophe + kEllipsis;
        return head + metrics.elidedText(answer->rest, Qt::ElideRight, width - metrics.horizontalAdvance(head));
    }
    return metrics.elidedText(kept, Qt::ElideMiddle, width);
}

FooterLabel::FooterLabel(const QString& message) {
    setTextFormat(Qt::PlainText);
    // The window's width decides the line's, never the text; the line is
    // one line of the font high.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    set_message(message);
}

void FooterLabel::set_message(const QString& message) {
    message_ = message;
    whole_ = whole_line(plain_line(ends_of(message)));
    shortened_ = fit_line();
    refresh_tooltip();
}

int FooterLabel::line_height() const {
    const QMargins m = contentsMargins();
    return fontMetrics().height() + 2 * margin() + m.top() + m.bottom();
}

QSize FooterLabel::sizeHint() const { return {QLabel::sizeHint().width(), line_height()}; }

QSize FooterLabel::minimumSizeHint() const { return {QLabel::minimumSizeHint().width(), line_height()}; }

bool FooterLabel::event(QEvent* event) {
    // The tip is laid out for the screen the label is on when it is asked for.
    if (event->type() == QEvent::ToolTip) refresh_tooltip();
    return QLabel::event(event);
}

void FooterLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void FooterLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit();
}

// A new width or font fits the line again. The tip is made of the message
// alone, so it is made again only where the line starts or stops shortening it.
void FooterLabel::refit() {
    const bool shortened = fit_line();
    if (shortened == shortened_) return;
    shortened_ = shortened;
    refresh_tooltip();
}

// Sets the line's text for the message in the label's width; returns whether
// it shows less than the whole message.
bool FooterLabel::fit_line() {
    const QString shown = fit_footer_text(message_, fontMetrics(), contentsRect().width());
    if (shown != text()) setText(shown);
    return message_.size() > 2 * kKeptEachEnd || shown != whole_;
}

// The whole message (its two ends when it is very long) on lines no wider
// than the tool tip's share of the screen, when the line had to shorten it.
void FooterLabel::refresh_tooltip() {
    const QString tip = shortened_ ? plain_tooltip(whole_, QToolTip::font(), tooltip_width(this)) : QString();
    if (tip != toolTip()) setToolTip(tip);
}

}  // namespace vyr::app
