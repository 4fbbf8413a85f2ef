/*
 * Makes QTableWidget behave as a report-style list: whole-row selection, no editing, rows of fixed
 * height fitted to the font, columns appended with left or centred text, and an integer item data
 * kept in each row's first cell. A map from item data to row serves FindItemData. Insertion keeps
 * it current, and after Sort moves rows it is rebuilt on the next lookup. A header click goes to
 * OnTitleClicked, which updates the kept column and direction, and Sort then orders rows with
 * OnCompareItems on their item data. OnCompareItems, OnBeginTrack, OnColumnWidthChanged and
 * PreTranslateMessage return neutral results here.
 */
#include "app/ListControl.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>

namespace {

constexpr int kItemDataRole = Qt::UserRole;

Qt::Alignment AlignmentOf(int format) {
    // Any format other than LVCFMT_CENTER is drawn left-aligned.
    return (format == ListControl::LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

// The mark of the sorted column: its cells get a slightly darker background, as the Windows
// list with a marked sorted column draws them.
class SortedColumnDelegate : public QStyledItemDelegate {
public:
    explicit SortedColumnDelegate(ListControl* list) : QStyledItemDelegate(list), list(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The sort column is read at each paint, so the viewport update in SetSortColumn moves the
        // darker background; darker(106) divides the base colour's value by 1.06.
        if (index.column() == list->GetSortColumn())
            option->backgroundBrush = list->palette().color(QPalette::Base).darker(106);
    }

private:
    ListControl* list;
};

// The header as Windows draws it: a title wider than its column ends in an ellipsis (Qt's own
// header cuts off both ends of a centred title), and the sort mark points up for an ascending
// sort (Qt's header asks for a downward mark there).
class HeaderStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        // Other elements, and a header showing no sort mark, are drawn unchanged.
        if (element != PE_IndicatorHeaderArrow || !header ||
            header->sortIndicator == QStyleOptionHeader::None) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        QStyleOptionHeader flipped(*header);
        // The swap hands Qt SortDown for an ascending indicator and SortUp otherwise.
        flipped.sortIndicator = header->sortIndicator == QStyleOptionHeader::SortUp
                                    ? QStyleOptionHeader::SortDown
                                    : QStyleOptionHeader::SortUp;
        QProxyStyle::drawPrimitive(element, &flipped, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (element != CE_HeaderLabel || !header) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionHeader elided(*header);
        // The text gets the section width less a margin on each side and, when a mark shows, the
        // mark's size. A 100-pixel section with margin 4 and mark 10 leaves 82 pixels, and
        // negative room is clamped to 0.
        int room = header->rect.width() - 2 * pixelMetric(PM_HeaderMargin, option, widget);
        if (header->sortIndicator != QStyleOptionHeader::None)
            room -= pixelMetric(PM_HeaderMarkSize, option, widget);
        elided.text = header->fontMetrics.elidedText(header->text, Qt::ElideRight, std::max(room, 0));
        QProxyStyle::drawControl(element, &elided, painter, widget);
    }
};

} // namespace

ListControl::ListControl(QWidget* parent) : QTableWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // The delegate is parented to the list, so it is deleted with the list.
    setItemDelegate(new SortedColumnDelegate(this));

    // A report view has no row titles and rows of one text line.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A minimum of 1 keeps the header's own minimum from overriding the font-fitted height that
    // FitRowsToFont sets.
    verticalHeader()->setMinimumSectionSize(1);
    FitRowsToFont();

    QHeaderView* header = horizontalHeader();
    // A minimum of 0 lets columns be narrowed to nothing, a case DividerAt's search passes over
    // through hidden-section checks only.
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Column -1 shows no mark until a sort column is set.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setHighlightSections(false);
    auto* headerStyle = new HeaderStyle;
    // setStyle does not take ownership, so parenting the style to the header frees it with the
    // header.
    headerStyle->setParent(header);
    header->setStyle(headerStyle);
    // sectionResized reports the old and new widths; only the new one is passed on.
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int width) { OnColumnWidthChanged(column, width); });
    connect(header, &QHeaderView::sectionClicked, this, &ListControl::OnTitleClicked);

    // Filters on the list, its cell area and the header's area let PreTranslateMessage see events
    // of all three and let eventFilter catch presses on header dividers.
    installEventFilter(this);
    viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
}

void ListControl::InsertColumn(const QString& title, int format) {
    const int column = columnCount();
    // The first column is always left-aligned, whatever format is asked.
    if (column == 0)
        format = LVCFMT_LEFT;
    // formats grows with each column, so formats[column] exists for every cell InsertItem creates.
    formats.push_back(format);
    setColumnCount(column + 1);
    auto* item = new QTableWidgetItem(title);
    item->setTextAlignment(AlignmentOf(format));
    setHorizontalHeaderItem(column, item);
}

int ListControl::GetColumnWidth(int column) const {
    return horizontalHeader()->sectionSize(column);
}

void ListControl::SetColumnWidth(int column, int width) {
    horizontalHeader()->resizeSection(column, width);
}

int ListControl::InsertItem(int itemData) {
    const int row = rowCount();
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* cell = new QTableWidgetItem;
        cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        cell->setTextAlignment(AlignmentOf(formats[column]));
        setItem(row, column, cell);
    }
    if (QTableWidgetItem* first = item(row, 0))
        first->setData(kItemDataRole, itemData);
    // While the map is valid the new row is added. emplace keeps an existing entry, so with
    // duplicate item data FindItemData returns the earlier row.
    if (rowIndexValid)
        rowOfItemData.emplace(itemData, row);
    return row;
}

void ListControl::DeleteAllItems() {
    // setRowCount(0) removes every cell, and an empty map is valid for an empty list.
    setRowCount(0);
    rowOfItemData.clear();
    rowIndexValid = true;
}

int ListControl::FindItemData(int itemData) const {
    // The map and its flag are changed in a const method, so they must be mutable. The rebuild
    // walks rows top-down, so the lowest row wins for duplicate item data.
    if (!rowIndexValid) {
        rowOfItemData.clear();
        for (int row = 0; row < rowCount(); ++row)
            rowOfItemData.emplace(GetItemData(row), row);
        rowIndexValid = true;
    }
    const auto found = rowOfItemData.find(itemData);
    return found != rowOfItemData.end() ? found->second : -1;
}

QString ListControl::GetItemText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

void ListControl::SetItemText(int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
}

int ListControl::GetItemData(int row) const {
    const QTableWidgetItem* first = item(row, 0);
    // A missing row or cell reads as item data 0.
    return first ? first->data(kItemDataRole).toInt() : 0;
}

std::vector<int> ListControl::GetSelectedRows() const {
    std::vector<int> rows;
    // A row counts as selected when its first cell is, which whole-row selection makes the same as
    // the whole row.
    for (int row = 0; row < rowCount(); ++row)
        if (selectionModel()->isSelected(model()->index(row, 0)))
            rows.push_back(row);
    return rows;
}

void ListControl::SetSortColumn(int column, int direction) {
    sortColumn = column;
    sortDirection = direction;
    // A nonzero direction means ascending and 0 means descending.
    horizontalHeader()->setSortIndicator(column, direction ? Qt::AscendingOrder : Qt::DescendingOrder);
    viewport()->update();
}

void ListControl::Sort() {
    const int rows = rowCount();
    std::vector<int> data(rows);
    for (int row = 0; row < rows; ++row)
        data[row] = GetItemData(row);
    std::vector<int> order(rows); // order[new row] = old row
    std::iota(order.begin(), order.end(), 0);
    const bool ascending = sortDirection != 0;
    // stable_sort keeps rows that compare equal in their current order, so with the default
    // OnCompareItems returning 0 nothing moves.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int result = OnCompareItems(data[a], data[b], sortColumn);
        return ascending ? result < 0 : result > 0;
    });
    // An unchanged order means the rows are already in place, so moving cells and resetting the
    // selection are skipped.
    if (std::is_sorted(order.begin(), order.end()))
        return;

    // Selection and the current cell are tied to positions, so they are saved by old row and
    // remapped through newRowOf after the cells move.
    const std::vector<int> selected = GetSelectedRows();
    const QModelIndex current = currentIndex();
    const int columns = columnCount();
    std::vector<QTableWidgetItem*> cells(static_cast<std::size_t>(rows) * columns);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            cells[static_cast<std::size_t>(row) * columns + column] = takeItem(row, column);
    // Rows move, so the item-data map is dropped and FindItemData rebuilds it on its next call.
    rowIndexValid = false;
    std::vector<int> newRowOf(rows);
    for (int row = 0; row < rows; ++row) {
        // For order {2,0,1}, newRowOf becomes {1,2,0}: old row 2 goes to row 0, old row 0 to row
        // 1.
        newRowOf[order[row]] = row;
        for (int column = 0; column < columns; ++column)
            setItem(row, column, cells[static_cast<std::size_t>(order[row]) * columns + column]);
    }

    QItemSelection selection;
    for (int row : selected)
        selection.select(model()->index(newRowOf[row], 0), model()->index(newRowOf[row], columns - 1));
    // ClearAndSelect replaces whatever selection the moves left.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (current.isValid())
        selectionModel()->setCurrentIndex(model()->index(newRowOf[current.row()], current.column()),
                                          QItemSelectionModel::NoUpdate);
}

void ListControl::FitRowsToFont() {
    // Each row is the font's line height plus 4 pixels, recomputed from changeEvent whenever the
    // font changes.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

void ListControl::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FitRowsToFont();
}

int ListControl::OnCompareItems(int, int, int) const {
    return 0;
}

bool ListControl::OnBeginTrack(int) {
    return false;
}

void ListControl::OnColumnWidthChanged(int, int) {}

bool ListControl::PreTranslateMessage(QEvent*) {
    return false;
}

bool ListControl::eventFilter(QObject* watched, QEvent* event) {
    // PreTranslateMessage sees every event of the three watched objects first; a true result
    // consumes it.
    if (PreTranslateMessage(event)) {
        event->accept();
        return true;
    }
    const QEvent::Type type = event->type();
    if (watched == horizontalHeader()->viewport() &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press or double click over a divider can start tracking; other buttons give
        // -1.
        const int column =
            mouse->button() == Qt::LeftButton ? DividerAt(mouse->position().toPoint().x()) : -1;
        // A true result from OnBeginTrack swallows the press, so the header does not begin its own
        // resize; the default false lets it resize.
        if (column >= 0 && OnBeginTrack(column))
            return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

void ListControl::keyPressEvent(QKeyEvent* event) {
    // The select-all and copy shortcuts are accepted and dropped, so neither selects every row nor
    // copies anything.
    if (event == QKeySequence::SelectAll || event == QKeySequence::Copy) {
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// The rule of QHeaderView's own divider search: near the left edge of a section the divider is
// that of the section before it (a section of width 0 included), near the right edge its own.
int ListControl::DividerAt(int x) const {
    const QHeaderView* header = horizontalHeader();
    int visual = header->visualIndexAt(x);
    // An x past the last section falls on no section and no divider.
    if (visual < 0)
        return -1;
    const int column = header->logicalIndex(visual);
    const int start = header->sectionViewportPosition(column);
    const int grip = header->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
    // With a section starting at 100, 60 wide, and a grip margin of 4: x 102 is the previous
    // section's divider, x 157 its own, and x 130 neither.
    bool atLeft = x < start + grip;
    bool atRight = x > start + header->sectionSize(column) - grip;
    if (isRightToLeft())
        std::swap(atLeft, atRight);
    if (atLeft) {
        // Hidden sections are skipped, so the divider belongs to the nearest visible section on
        // the left; at the first visible section there is none.
        while (--visual >= 0) {
            const int previous = header->logicalIndex(visual);
            if (!header->isSectionHidden(previous))
                return previous;
        }
        return -1;
    }
    return atRight ? column : -1;
}

// A click on the sorted column toggles its direction (0 becomes 1 and any nonzero value becomes
// 0), and a click on another column starts ascending.
void ListControl::OnTitleClicked(int column) {
    // The Qt header has just moved its own mark; the sort state kept here decides.
    SetSortColumn(column, column == sortColumn ? !sortDirection : 1);
    // Sort runs after the state update, so it orders by the new column and direction.
    Sort();
}
