#include "footer_label.hpp"

#include <QFontMetrics>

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

FooterLabel::FooterLabel(const QString& message) : FittedLabel(1) { set_message(message); }

QString FooterLabel::whole_text(const QString& message) const { return whole_line(plain_line(ends_of(message))); }

FittedText FooterLabel::fitted_text(const QString& message, const QFontMetrics& metrics, int width) const {
    const QString shown = fit_footer_text(message, metrics, width);
    return {shown, shown != whole_text(message)};
}

bool FooterLabel::whole_holds_all(const QString& message) const { return message.size() <= 2 * kKeptEachEnd; }

}  // namespace vyr::app
