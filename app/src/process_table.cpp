#include "process_table.hpp"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyleOptionHeader>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "vyr/app/drawing.hpp"
#include "vyr/app/inspector.hpp"
#include "vyr/app/text.hpp"

namespace vyr::app {

namespace {

// A colour text "#RRGGBB" as the colour's value.
constexpr QRgb hex(const char* text) {
    QRgb rgb = 0xFF;
    for (int i = 1; i <= 6; ++i) {
        const char c = text[i];
        rgb = rgb << 4 | static_cast<QRgb>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return rgb;
}

// What one cell of a process row shows.
struct CellLook {
    QString text;
    QRgb colour;
};

// One column of the table. An alignment of 0 leaves the cell at the table's
// own alignment. A column with tool tips names the texts a tip is made of
// (`tip_source`) and makes the tip from them (`tool_tip`): a tip is made anew
// only when its texts change. A column that `yields` gives up room to the
// others: it is never wider than what they and the name column leave it (see
// planned_widths), and a cell too wide for it shows its text cut with "…"
// and the whole text in a tool tip.
struct Column {
    const char* title;  // UTF-8
    int alignment;
    CellLook (*cell)(const ProcessEntry&);
    std::string (*tip_source)(const ProcessEntry&);
    QString (*tool_tip)(const ProcessEntry&);
    bool yields = false;
};

constexpr int kCentred = Qt::AlignCenter;
constexpr int kRight = Qt::AlignRight | Qt::AlignVCenter;

QString io_text(const ProcessEntry& proc) {
    const QString total = fixed(proc.disk_total_mb, 0) + QStringLiteral(" MB)");
    if (proc.disk_rw_kb_s >= 1024) return fixed(proc.disk_rw_kb_s / 1024, 2) + QStringLiteral(" MB/s (") + total;
    if (proc.disk_rw_kb_s > 0.5) return fixed(proc.disk_rw_kb_s, 0) + QStringLiteral(" KB/s (") + total;
    return QStringLiteral("0 KB/s (") + total;
}

std::string name_tip_source(const ProcessEntry& proc) { return proc.cmdline + '\0' + proc.status; }

QString name_tooltip(const ProcessEntry& proc) {
    return plain_tooltip(QStringLiteral("Komut: ") + plain_line(laid_out(proc.cmdline)) +
                         QStringLiteral("\nDurum: ") + plain_line(laid_out(proc.status)));
}

// The columns, left to right, with the level colours of the figures (each
// threshold compares the unrounded value). Only the name column (kNameColumn)
// takes the spare width; the others fit their contents (their widest cell and
// their title), the user column within the room the others leave it. Texts
// of the system are shown as plain_line() shows them.
constexpr Column kColumns[] = {
    {"PID", kCentred,
     [](const ProcessEntry& p) { return CellLook{integer(p.pid), hex("#475569")}; }, nullptr, nullptr},
    {"Program / İşlem Adı", 0,
     [](const ProcessEntry& p) { return CellLook{plain_line(laid_out(p.display_name)), hex("#0F172A")}; },
     name_tip_source, name_tooltip},
    {"Kullanıcı", kCentred,
     [](const ProcessEntry& p) { return CellLook{plain_line(laid_out(p.username)), hex("#475569")}; }, nullptr,
     nullptr, true},
    {"Genel Yük", kRight,
     [](const ProcessEntry& p) {
         return CellLook{fixed(p.workload_score, 1) + QStringLiteral(" p"),
                         hex(p.workload_score >= 30 ? "#DC2626" : p.workload_score >= 12 ? "#D97706" : "#15803D")};
     },
     nullptr, nullptr},
    {"CPU %", kRight,
     [](const ProcessEntry& p) {
         return CellLook{percent_text(p.cpu_percent, 1),
                         hex(p.cpu_percent >= 25 ? "#DC2626" : p.cpu_percent >= 8 ? "#0284C7" : "#334155")};
     },
     nullptr, nullptr},
    {"RAM (MB / %)", kRight,
     [](const ProcessEntry& p) {
         return CellLook{fixed(p.ram_mb, 0) + QStringLiteral(" MB (%") + fixed(p.ram_percent, 1) + QStringLiteral(")"),
                         hex(p.ram_percent >= 10 ? "#4F46E5" : "#334155")};
     },
     nullptr, nullptr},
    {"Swap (MB)", kRight,
     [](const ProcessEntry& p) {
         return CellLook{fixed(p.swap_mb, 1) + QStringLiteral(" MB"), hex(p.swap_mb > 0 ? "#7C3AED" : "#475569")};
     },
     nullptr, nullptr},
    {"Disk G/Ç (Toplam)", kRight,
     [](const ProcessEntry& p) { return CellLook{io_text(p), hex(p.disk_rw_kb_s > 100 ? "#D97706" : "#475569")}; },
     nullptr, nullptr},
};

constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
constexpr int kNameColumn = ProcessTable::kNameColumn;
static_assert(kColumns[kNameColumn].tool_tip == name_tooltip, "the name column is the one with the command tip");

// The name column shows at least this many characters of the row font, of
// average width, whatever the other columns take; a column that yields, at
// least this few.
constexpr int kNameChars = 20;
constexpr int kYieldChars = 4;

// The first cell of a row keeps the row's process id and name; a cell with
// a tool tip keeps the texts the tip was made of.
constexpr int kPidRole = Qt::UserRole;
constexpr int kNameRole = VyrProcessInspectorDialog::ProcessNameRole;
constexpr int kTipSourceRole = Qt::UserRole + 2;

bool same_bytes(const QByteArray& kept, const std::string& bytes) {
    return static_cast<std::size_t>(kept.size()) == bytes.size() &&
           std::memcmp(kept.constData(), bytes.data(), bytes.size()) == 0;
}

// Whether `item` keeps `bytes` under `role`; else they are written there.
// An item signals every write, even of the value it has.
bool keep_bytes(QTableWidgetItem* item, int role, const std::string& bytes) {
    const QVariant kept = item->data(role);
    if (kept.isValid() && same_bytes(kept.toByteArray(), bytes)) return true;
    item->setData(role, QByteArray::fromStdString(bytes));
    return false;
}

}  // namespace

ProcessTable::ProcessTable() : QTableWidget(0, kColumnCount), fitted_(kColumnCount, -1), row_font_(make_clean_font(10)) {
    QStringList titles;
    for (const Column& column : kColumns) titles << QString::fromUtf8(column.title);
    setHorizontalHeaderLabels(titles);
    // The table sets every width itself (see layout_columns): the header's
    // own fitting would measure each title with its margins and leave the
    // name column what is left, however little that is.
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

int ProcessTable::show_rows(const std::vector<ProcessEntry>& procs, std::optional<long long> pid) {
    std::vector<bool> texts_changed(kColumnCount, false);
    if (rowCount() != static_cast<int>(procs.size())) {
        setRowCount(static_cast<int>(procs.size()));
        texts_changed.assign(kColumnCount, true);  // rows came or went
    }
    widths_.resize(procs.size() * kColumnCount, -1);
    int row_to_select = -1;
    for (int row = 0; row < static_cast<int>(procs.size()); ++row) {
        const ProcessEntry& proc = procs[static_cast<std::size_t>(row)];
        if (pid && proc.pid == *pid) row_to_select = row;
        show_row(row, proc, texts_changed);
        setRowHeight(row, 28);
    }
    if (fit_columns(texts_changed)) layout_columns(true);
    return row_to_select;
}

std::optional<long long> ProcessTable::pid_of(int row) const {
    const QTableWidgetItem* first = item(row, 0);
    if (!first) return std::nullopt;
    bool ok = false;
    const qlonglong pid = first->data(kPidRole).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return pid;
}

std::optional<std::string> ProcessTable::name_of(int row) const {
    const QTableWidgetItem* first = item(row, 0);
    if (!first) return std::nullopt;
    const QVariant name = first->data(kNameRole);
    if (!name.isValid()) return std::nullopt;
    const QByteArray bytes = name.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The item of a cell, made with the row font and the column's alignment when
// the cell has none.
QTableWidgetItem* ProcessTable::cell_item(int row, int col) {
    if (QTableWidgetItem* it = item(row, col)) return it;
    auto* it = new QTableWidgetItem();
    it->setFont(row_font_);
    if (kColumns[col].alignment) it->setTextAlignment(kColumns[col].alignment);
    setItem(row, col, it);
    return it;
}

void ProcessTable::show_row(int row, const ProcessEntry& proc, std::vector<bool>& texts_changed) {
    for (int col = 0; col < kColumnCount; ++col) {
        const Column& column = kColumns[col];
        QTableWidgetItem* it = cell_item(row, col);
        const CellLook look = column.cell(proc);
        if (it->text() != look.text) {
            widths_[static_cast<std::size_t>(row * kColumnCount + col)] = -1;  // before the change is signalled
            it->setText(look.text);
            texts_changed[static_cast<std::size_t>(col)] = true;
        }
        const QVariant shown = it->data(Qt::ForegroundRole);
        if (!shown.isValid() || shown.value<QBrush>().color().rgba() != look.colour)
            it->setForeground(QBrush(QColor::fromRgba(look.colour)));
        if (column.tool_tip && !keep_bytes(it, kTipSourceRole, column.tip_source(proc)))
            it->setToolTip(column.tool_tip(proc));
    }
    QTableWidgetItem* first = item(row, 0);
    bool ok = false;
    if (first->data(kPidRole).toLongLong(&ok) != proc.pid || !ok)
        first->setData(kPidRole, QVariant::fromValue<qlonglong>(proc.pid));
    keep_bytes(first, kNameRole, proc.name);
}

QString ProcessTable::shown_name(int row) const {
    const QTableWidgetItem* name = item(row, kNameColumn);
    return name ? name->text() : QString();
}

bool ProcessTable::fit_columns(const std::vector<bool>& texts_changed) {
    bool changed = false;
    for (int col = 0; col < kColumnCount; ++col) {
        int& fitted = fitted_[static_cast<std::size_t>(col)];
        if (!texts_changed[static_cast<std::size_t>(col)] && fitted >= 0) continue;
        if (col == kNameColumn) continue;
        const int hint = sizeHintForColumn(col);
        if (hint != fitted) changed = true;
        fitted = hint;
    }
    return changed;
}

// What a title needs to be shown whole: its text in the header's font and
// the room the style keeps round a section's label.
int ProcessTable::title_width(int column) const {
    const QHeaderView* header = horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = model()->headerData(column, Qt::Horizontal).toString();
    option.rect = QRect(0, 0, 1000, std::max(header->height(), 1));
    const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
    const int around = option.rect.width() - std::min(label.width(), option.rect.width());
    return header->fontMetrics().horizontalAdvance(option.text) + around + (showGrid() ? 1 : 0);
}

// The width of a cell that shows `chars` characters of the row font, of
// average width, and the margins it keeps round its text.
int ProcessTable::chars_width(int chars) const {
    const int text_margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return static_cast<int>(std::ceil(chars * QFontMetricsF(row_font_).averageCharWidth())) + 2 * text_margin +
           (showGrid() ? 1 : 0);
}

// The least the name column gets: kNameChars characters, or its title when
// that is wider.
int ProcessTable::name_width() const { return std::max(chars_width(kNameChars), title_width(kNameColumn)); }

// The least a column that yields gets: kYieldChars characters.
int ProcessTable::yield_width() const { return chars_width(kYieldChars); }

// Sets the planned widths, and only those that differ: a section resized to
// its own width still repaints the header.
void ProcessTable::layout_columns(bool keep) {
    laid_out_ = planned_widths(keep);
    laid_out_for_ = viewport()->width();
    QHeaderView* header = horizontalHeader();
    for (int col = 0; col < kColumnCount; ++col) {
        const int width = laid_out_[static_cast<std::size_t>(col)];
        if (header->sectionSize(col) != width) header->resizeSection(col, width);
    }
}

// The columns that fit their contents are as wide as their widest cell or
// their title; with `keep`, as wide as they were where that is wider, unless
// the kept widths together leave the others too little. A column that yields
// then takes what is left beside the name column's least width: at most its
// contents and title, and no less than yield_width(), its title shortened
// where even that is more than is left. The name column takes the rest of
// the viewport: name_width() or more, unless figures too wide for the window
// leave it less, and then never less than its title; only figures wider still
// make the table scroll sideways, as no figure is ever cut.
std::vector<int> ProcessTable::planned_widths(bool keep) const {
    keep = keep && !laid_out_.empty();
    const int room = viewport()->width() - name_width();
    std::vector<int> widths(kColumnCount, 0);
    int used = 0;      // by the columns shown whole
    int yielding = 0;  // the least widths of those that yield
    for (int col = 0; col < kColumnCount; ++col) {
        if (col == kNameColumn) continue;
        const std::size_t c = static_cast<std::size_t>(col);
        int width = std::max(fitted_[c], title_width(col));
        if (keep) width = std::max(width, laid_out_[c]);
        widths[c] = width;
        if (kColumns[col].yields) yielding += yield_width();
        else used += width;
    }
    if (keep && used + yielding > room) return planned_widths(false);
    for (int col = 0; col < kColumnCount; ++col) {
        if (!kColumns[col].yields) continue;
        const std::size_t c = static_cast<std::size_t>(col);
        yielding -= yield_width();
        widths[c] = std::max(yield_width(), std::min(widths[c], room - used - yielding));
        used += widths[c];
    }
    widths[static_cast<std::size_t>(kNameColumn)] = std::max(title_width(kNameColumn), viewport()->width() - used);
    return widths;
}

int ProcessTable::sizeHintForColumn(int column) const {
    if (column < 0 || column >= kColumnCount) return QTableWidget::sizeHintForColumn(column);
    ensurePolished();
    const QStyleOptionViewItem option = viewOptions();
    // Rows that were not written here (none in the program) are measured whole.
    const bool kept = widths_.size() == static_cast<std::size_t>(rowCount()) * kColumnCount;
    int hint = 0;
    for (int row = 0; row < rowCount(); ++row) {
        if (verticalHeader()->isSectionHidden(row)) continue;
        if (!kept) {
            hint = std::max(hint, cell_width(row, column, option));
            continue;
        }
        int& width = widths_[static_cast<std::size_t>(row * kColumnCount + column)];
        if (width < 0) width = cell_width(row, column, option);
        hint = std::max(hint, width);
    }
    return showGrid() ? hint + 1 : hint;
}

// The cells written here share font and options, so a text measured once, in
// any of them, has its width; a cell without an item is measured on its own.
int ProcessTable::cell_width(int row, int column, const QStyleOptionViewItem& option) const {
    const QModelIndex index = model()->index(row, column);
    const QTableWidgetItem* it = item(row, column);
    if (!it) return itemDelegate(index)->sizeHint(option, index).width();
    const QString text = it->text();
    const auto known = text_widths_.constFind(text);
    if (known != text_widths_.constEnd()) return *known;
    const int width = itemDelegate(index)->sizeHint(option, index).width();
    if (text_widths_.size() >= kTextWidthsKept) text_widths_.clear();
    text_widths_.insert(text, width);
    return width;
}

void ProcessTable::changeEvent(QEvent* event) {
    // A new font or style sizes every cell anew.
    const bool resized = event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange;
    if (resized) {
        text_widths_.clear();
        std::fill(widths_.begin(), widths_.end(), -1);
        std::fill(fitted_.begin(), fitted_.end(), -1);
    }
    QTableWidget::changeEvent(event);
    if (resized) {
        fit_columns(std::vector<bool>(kColumnCount, true));
        layout_columns(false);
    }
}

// Also told of the viewport's resizes, as when a scroll bar comes or goes.
// A new height alone keeps the widths.
void ProcessTable::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    layout_columns(viewport()->width() == laid_out_for_);
}

bool ProcessTable::shown_cut(const QModelIndex& index) const {
    const int width = cell_width(index.row(), index.column(), viewOptions()) + (showGrid() ? 1 : 0);
    return width > columnWidth(index.column());
}

bool ProcessTable::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && kColumns[index.column()].yields && shown_cut(index)) {
            QToolTip::showText(help->globalPos(), plain_tooltip(index.data().toString()), viewport(),
                               visualRect(index));
            return true;
        }
    }
    return QTableWidget::viewportEvent(event);
}

}  // namespace vyr::app
