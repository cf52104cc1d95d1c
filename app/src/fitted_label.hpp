// Labels of the inspector that show a message within the width the window
// gives them and never ask it for more: a fixed number of lines of their
// font high, whatever the message holds, each line shortened where it is too
// long, and the whole message in the tool tip while a line is shortened.
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class QFontMetrics;

namespace vyr::app {

class FittedLabel : public QLabel {
public:
    // Shows `message`, fitted to the label's width, and again whenever the
    // width or the font changes.
    void set_message(const QString& message);
    const QString& message() const { return message_; }

    // `lines` lines of the font high, whatever the message.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    explicit FittedLabel(int lines);

    // The message as the label shows it where there is room for all of it,
    // and as the tool tip holds it.
    virtual QString whole_text(const QString& message) const = 0;
    // The message as it is shown in `width` pixels of `metrics`.
    virtual QString fitted_text(const QString& message, const QFontMetrics& metrics, int width) const = 0;
    // Whether the whole text holds all of the message.
    virtual bool whole_holds_all(const QString& message) const;

    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    bool fit_to_width();
    void refresh_tooltip();
    int label_height() const;

    const int lines_;
    QString message_;
    QString whole_;
    bool shortened_ = false;
};

// `text` as it is shown in `width` pixels of `metrics`: each of its lines
// whole where it fits, else cut after the last blank that leaves room for
// "…" (the blanks and separators before the cut left out), so that a figure
// joined to its unit by a no-break space stays whole or goes whole, and with
// the label before it (a blank after a colon is no place to cut); a line
// with no such blank is cut between characters.
QString fit_lines(const QString& text, const QFontMetrics& metrics, int width);

// One of the inspector's summary lines: `lines` lines of its font, top
// aligned, each shortened as fit_lines() shortens it.
class SummaryLabel final : public FittedLabel {
public:
    explicit SummaryLabel(int lines);

protected:
    QString whole_text(const QString& message) const override { return message; }
    QString fitted_text(const QString& message, const QFontMetrics& metrics, int width) const override;
};

}  // namespace vyr::app
