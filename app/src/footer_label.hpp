// The inspector's footer: one line that shows the last message within the
// width the window gives it. It never asks the window for more: a message
// too long for the line is shortened there, and the tool tip holds it. Its
// height is one line of its font, whatever the message holds (see
// fitted_label.hpp).
#pragma once

#include <QString>

#include "fitted_label.hpp"

class QFontMetrics;

namespace vyr::app {

// `message` as it is shown in `width` pixels of `metrics`, always on one
// line, as plain_line() shows a text: line breaks, tabs and other control
// characters as spaces, direction controls as U+FFFD.
// Whole when it fits. A longer message that names a process first, as the
// engine's answers do ("'name' (PID 7) ..."), keeps its PID and outcome whole
// and has the name shortened in its middle; any other is shortened in its
// middle. The name is kept apart from the rest of the line for the
// bidirectional algorithm (between U+2068 and U+2069), so direction marks in
// it cannot reorder the PID and the outcome. A message of thousands of
// characters costs no more than one of a few hundred: only its first and last
// characters are measured.
QString fit_footer_text(const QString& message, const QFontMetrics& metrics, int width);

class FooterLabel final : public FittedLabel {
public:
    explicit FooterLabel(const QString& message);

protected:
    // The message on one line, its ends when it is very long.
    QString whole_text(const QString& message) const override;
    FittedText fitted_text(const QString& message, const QFontMetrics& metrics, int width) const override;
    bool whole_holds_all(const QString& message) const override;
};

}  // namespace vyr::app
