// The inspector's footer: one line that shows the last message within the
// width the window gives it. It never asks the window for more: a message
// too long for the line is shortened there, and the tool tip holds it. Its
// height is one line of its font, whatever the message holds.
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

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

class FooterLabel final : public QLabel {
public:
    explicit FooterLabel(const QString& message);

    // Shows `message`, fitted to the label's width, and again whenever the
    // width or the font changes.
    void set_message(const QString& message);
    const QString& message() const { return message_; }

    // One line of the font high, whatever the message.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    bool fit_line();
    void refresh_tooltip();
    int line_height() const;

    QString message_;
    // The message as the line shows it when it fits (its ends when it is very
    // long), and as the tool tip holds it.
    QString whole_;
    bool shortened_ = false;
};

}  // namespace vyr::app
