/*
 * Tidies a window's widget tree through a TextOps object: the window title, every label, push
 * button, tab title and list item text anywhere below the window goes through ops.clean, and
 * frames named as footers are hidden. An empty optional from the ops (a failed call) leaves the
 * widget at hand unchanged; in tab widgets and lists it also ends that widget's loop. It also
 * builds the regular expression that removes English feature labels in parentheses.
 */
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "vyr/desk_guard/texts.hpp"
#include "vyr/desk_guard/window_helpers.hpp"

namespace vyr::desk_guard {

std::string english_labels_pattern() {
    // A match starts only where no blank stands before it: from the first
    // blank of a run, as the leftmost match does anyway, so the texts removed
    // are the same, and a long run of blanks before a "(" is tried once, not
    // once from each of its blanks.
    std::string pattern = "(?<!\\s)\\s*\\((?:";
    // The labels are joined as alternatives just as they stand, so they are read as pattern text,
    // not escaped; two labels A and B give "(?<!\s)\s*\((?:A|B)\)".
    for (std::size_t i = 0; i < texts::kEnglishFeatureLabelCount; ++i) {
        if (i) pattern += '|';
        pattern += texts::kEnglishFeatureLabels[i];
    }
    pattern += ")\\)";
    return pattern;
}

QString literal_ampersands(const QString& text) {
    QString out = text;
    // Collapsing first and doubling after keeps a text's ampersands literal in Qt's mnemonic
    // syntax whether or not it was escaped already: "R&D" and "R&&D" both end as "R&&D".
    out.replace(QStringLiteral("&&"), QStringLiteral("&"));
    out.replace(QStringLiteral("&"), QStringLiteral("&&"));
    return out;
}

namespace {

void clean_title(QWidget* win, TextOps& ops) {
    const QString title = win->windowTitle();
    const int dash = title.indexOf(QChar(texts::kEmDash));
    // Only a title holding both the em dash and the credit marker is touched; the part before the
    // first em dash, stripped and cleaned, becomes the whole title, so "Main — credit" turns into
    // "Main".
    if (dash < 0 || !title.contains(QString::fromUtf8(texts::kCreditMarker))) return;
    const auto main_part = ops.strip(title.left(dash));
    if (!main_part) return;
    const auto cleaned = ops.clean(*main_part);
    if (!cleaned) return;
    win->setWindowTitle(*cleaned);
}

void hide_footers(QWidget* win) {
    // findChildren searches the whole tree, not just direct children.
    const auto frames = win->findChildren<QFrame*>();
    for (QFrame* frame : frames) {
        const QString name = frame->objectName();
        if (name == QLatin1String("FooterCard") || name == QLatin1String("FooterBar")) frame->hide();
    }
}

void clean_labels(QWidget* win, TextOps& ops) {
    const auto labels = win->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        const QString text = label->text();
        // A text holding "<", as rich text does, is left as it is.
        if (text.isEmpty() || text.contains(QLatin1Char('<'))) continue;
        const auto cleaned = ops.clean(text);
        if (cleaned && *cleaned != text) label->setText(*cleaned);
    }
}

void clean_buttons(QWidget* win, TextOps& ops) {
    const auto buttons = win->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        const QString text = button->text();
        if (text.isEmpty()) continue;
        const auto cleaned = ops.clean(text);
        // Unlike labels, a button never gets an empty text, and its result is escaped for
        // mnemonics.
        if (cleaned && !cleaned->isEmpty() && *cleaned != text)
            button->setText(literal_ampersands(*cleaned));
    }
}

void clean_tabs(QWidget* win, TextOps& ops) {
    const auto tab_widgets = win->findChildren<QTabWidget*>();
    for (QTabWidget* tabs : tab_widgets) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QString title = tabs->tabText(i);
            const auto cleaned = ops.clean(title);
            if (!cleaned) break;  // the rest of this tab widget is left
            if (!cleaned->isEmpty() && *cleaned != title)
                tabs->setTabText(i, literal_ampersands(*cleaned));
        }
    }
}

void clean_list_items(QWidget* win, TextOps& ops) {
    const auto lists = win->findChildren<QListWidget*>();
    for (QListWidget* list : lists) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            if (!item) continue;
            const QString text = item->text();
            const auto cleaned = ops.clean(text);
            if (!cleaned) break;
            if (*cleaned != text) item->setText(*cleaned);
        }
    }
}

}  // namespace

void sanitize_ui_tree(QWidget* win, TextOps& ops) {
    // Each step runs even when an earlier one skipped widgets.
    clean_title(win, ops);
    hide_footers(win);
    clean_labels(win, ops);
    clean_buttons(win, ops);
    clean_tabs(win, ops);
    clean_list_items(win, ops);
}

}  // namespace vyr::desk_guard
