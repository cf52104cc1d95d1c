// The inspector's process table: read-only columns, one row per process entry
// in the order given. The columns (header text, how the width is set, how a
// cell is made from an entry) are described once, in the column table of
// process_table.cpp; everything here reads that table.
//
// A refresh writes only what changed: a cell whose text, colour and kept data
// are those its item holds already is not touched, so it is neither signalled
// nor repainted; columns that fit their contents measure only the texts not
// measured before, and are fitted again only when their widest cell changed.
// The name column takes the width the others leave, and keeps room for a
// name of 20 characters and its whole title (only the title where the
// figures of a very busy process leave less, rather than scroll); the
// user column takes no more than the others and that room leave it (its
// title cut too where they leave it less than the title), and shows a longer
// name cut, whole in its tool tip.
//
// The widths are set anew from the contents when the viewport's width or the
// font changes. A refresh keeps them while every column's contents still fit
// it: a column grows only when its widest cell no longer fits, and narrows
// only with a new width, so the header stays still from one refresh to the
// next.
//
// Texts that are laid out (cells and tool tips) are cut to a bound, so a
// process with a very long name costs the views no more than one with a short
// name. The name kept for the end and kill actions is the entry's own, byte
// for byte.
#pragma once

#include <QHash>
#include <QTableWidget>

#include <optional>
#include <string>
#include <vector>

#include "vyr/records.hpp"

namespace vyr::app {

class ProcessTable final : public QTableWidget {
public:
    // The column of the process names.
    static constexpr int kNameColumn = 1;

    ProcessTable();

    // One row per entry, in order, each 28 high. Returns the row of the last
    // entry whose pid is `pid`, or -1.
    int show_rows(const std::vector<ProcessEntry>& procs, std::optional<long long> pid);

    // What a row keeps of its entry: the process id and the entry's `name`,
    // its bytes as the engine gave them; none for a row without them.
    std::optional<long long> pid_of(int row) const;
    std::optional<std::string> name_of(int row) const;
    // The name as the row shows it; a null text for a row without a name cell.
    QString shown_name(int row) const;

    // The widest of the column's cells, from widths kept per cell and
    // measured again only for a cell whose text changed (Qt measures every
    // row), and then only for a text not measured before.
    int sizeHintForColumn(int column) const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The tool tip of a cell shown cut: its whole text.
    bool viewportEvent(QEvent* event) override;

private:
    // Writes what changed in one row, marking the columns where a text did.
    void show_row(int row, const ProcessEntry& proc, std::vector<bool>& texts_changed);
    QTableWidgetItem* cell_item(int row, int col);
    // Measures the widest cell again of each column whose texts changed;
    // returns whether one of them is not as wide as before.
    bool fit_columns(const std::vector<bool>& texts_changed);
    // Sets the width of every column from the fitted ones and the viewport:
    // anew, or (`keep`) keeping the widths that still hold their contents.
    void layout_columns(bool keep);
    std::vector<int> planned_widths(bool keep) const;
    int title_width(int column) const;
    int chars_width(int chars) const;
    int name_width() const;
    int yield_width() const;
    int cell_width(int row, int column, const QStyleOptionViewItem& option) const;
    // Whether the cell's text is wider than its column shows.
    bool shown_cut(const QModelIndex& index) const;

    // Width hint of each cell, a row after another; -1 when it is to be measured.
    mutable std::vector<int> widths_;
    // Width hints of the texts measured lately, whatever their cell.
    static constexpr int kTextWidthsKept = 4096;
    mutable QHash<QString, int> text_widths_;
    // What each column that fits its contents was last fitted to; -1: not yet.
    std::vector<int> fitted_;
    // The widths the columns were last given, and the viewport's width then;
    // empty before the first layout.
    std::vector<int> laid_out_;
    int laid_out_for_ = -1;
    QFont row_font_;
};

}  // namespace vyr::app
