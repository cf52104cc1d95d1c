// Labels of the inspector that show a message within the width the window
// gives them and never ask it for more: a fixed number of lines of their
// font high, whatever the message holds, each line laid out within the
// label's border and shortened where it is too long, and the whole message
// in the tool tip while a line is shortened.
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class QFontMetrics;

namespace vyr::app {

// A message as a label shows it: its text, and whether that leaves out
// some of the message.
struct FittedText {
    QString text;
    bool cut = false;
};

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
    int lines() const { return lines_; }

    // The message as the label shows it where there is room for all of it,
    // and as the tool tip holds it.
    virtual QString whole_text(const QString& message) const = 0;
    // The message as it is shown in `width` pixels of `metrics`.
    virtual FittedText fitted_text(const QString& message, const QFontMetrics& metrics, int width) const = 0;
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
    int text_width() const;

    const int lines_;
    QString message_;
    QString whole_;
    bool shortened_ = false;
};

// `text` as it is shown on `lines` lines of `width` pixels of `metrics`:
// each of its own lines whole where it fits. While lines are to spare, a
// line too long is broken between its parts, at the bars that stand between
// blanks (" | "; the bar and its blanks are left out at a break), each part
// on the line before it as long as it fits there, so that a figure never
// goes apart. A line still too long is cut after the last blank that leaves
// room for "…" (the blanks and separators before the cut left out), so that
// a figure joined to its unit by a no-break space stays whole or goes whole,
// and with the label before it (a blank after a colon is no place to cut); a
// line with no such blank is cut between characters.
FittedText fit_lines(const QString& text, const QFontMetrics& metrics, int width, int lines);

// One of the inspector's summary lines: `lines` lines of its font, top
// aligned, laid out as fit_lines() lays them out.
class SummaryLabel final : public FittedLabel {
public:
    explicit SummaryLabel(int lines);

protected:
    QString whole_text(const QString& message) const override { return message; }
    FittedText fitted_text(const QString& message, const QFontMetrics& metrics, int width) const override;
};

}  // namespace vyr::app
