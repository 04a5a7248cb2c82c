// The file list on screen: its look, sorting by header, drops and the notices of clicks.
#include "app/FileListView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/EntryTexts.h"
#include "app/FileListModel.h"
#include "app/Icons.h"

namespace quillpak {

namespace {

// which reads as a second, lighter kind of selection.
class ListStyle final : public QProxyStyle {
public:
    // Every primitive but the focus rectangle goes to the base style unchanged. The focus
    // rectangle becomes a one-pixel dotted outline with no fill, so the current row is marked
    // without tinting it.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameFocusRect) {
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        // On a selected row the pen takes the highlighted-text colour, so the outline stays
        // visible against the selection's background.
        const bool selected = option->state & State_Selected;
        // Saving and restoring keep this pen and the empty brush out of whatever the painter draws
        // next.
        painter->save();
        painter->setPen(
            QPen(option->palette.color(selected ? QPalette::HighlightedText : QPalette::Text), 1,
                 Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen draws on the pixels of the far edges, so the rectangle is pulled in by
        // one on the right and bottom to stay inside the option's area.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

// The view is a flat list that selects whole rows and never edits. With the custom menu policy,
// right clicks reach the list commands as ContextMenuWanted, in global coordinates.
FileListView::FileListView(FileListModel& model, QWidget* parent)
    : QTreeView(parent), model(model) {
    setObjectName(QStringLiteral("FileListView"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The style is parented to the view so it is deleted with it; setStyle does not take ownership
    // of a style.
    auto* listStyle = new ListStyle;
    listStyle->setParent(this);
    setStyle(listStyle);
    setModel(&model);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        emit ContextMenuWanted(viewport()->mapToGlobal(position));
    });
    connect(this, &QAbstractItemView::doubleClicked, this, &FileListView::EntryActivated);
    // A new selection and rows added or removed can each change which commands apply, so all three
    // raise AvailabilityChanged.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileListView::AvailabilityChanged);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &FileListView::AvailabilityChanged);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &FileListView::AvailabilityChanged);
}

// Fitting is connected here and not in the constructor, so rows inserted before this call never
// start it.
void FileListView::Initialize() {
    for (int column = 0; column < kColumnCount; ++column) {
        setColumnWidth(column, kColumns[column].width);
    }
    header()->setSectionsClickable(true);
    // The last column takes what the window has left.
    header()->setStretchLastSection(true);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &FileListView::FitColumnsSoon);
    connect(&model, &QAbstractItemModel::dataChanged, this, &FileListView::FitColumnsSoon);
    connect(header(), &QHeaderView::sectionClicked, this, &FileListView::SortByColumn);
    setIconSize(QSize(16, 16));
    model.SetIcons(StatusIcons());
    // -1 means no column is sorted yet, so the first click on any header sorts it ascending.
    sortColumn = -1;
    sortAscending = true;
}

// Once per turn of the event loop, however many rows changed meanwhile.
void FileListView::FitColumnsSoon() {
    if (fitDue) return;
    fitDue = true;
    // The zero-length timer runs FitColumns at the next turn of the event loop; until then fitDue
    // stops further timers, and FitColumns clears it before it measures.
    QTimer::singleShot(0, this, &FileListView::FitColumns);
}

// Each column but the last grows to its widest text and header, never below its first width;
// the view looks at a thousand rows at most for it. A column is never made narrower, so a width
// the user chose stays.
void FileListView::FitColumns() {
    fitDue = false;
    // The loop stops before the last column, which the header stretches.
    for (int column = 0; column + 1 < kColumnCount; ++column) {
        const int wanted = std::max(
            {kColumns[column].width, sizeHintForColumn(column), header()->sectionSizeHint(column)});
        if (wanted > columnWidth(column)) setColumnWidth(column, wanted);
    }
}

int FileListView::SelectedCount() const {
    int count = 0;
    // With whole rows selected, each range covers full rows, so its height is its count of rows,
    // and no list of indexes is built.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        count += range.height();
    }
    return count;
}

std::vector<FileEntry*> FileListView::SelectedEntries() const {
    // selectedRows gives the rows in the order they were selected, not top to bottom, hence the
    // sort.
    QModelIndexList selected = selectionModel()->selectedRows();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<FileEntry*> entries;
    entries.reserve(rows.size());
    for (int row : rows) entries.push_back(model.EntryAt(row));
    return entries;
}

FileEntry* FileListView::FirstSelectedEntry() const {
    int first = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        // The smallest top of all ranges is the topmost selected row, whichever row is current;
        // with nothing selected the result is null.
        if (first < 0 || range.top() < first) first = range.top();
    }
    return first < 0 ? nullptr : model.EntryAt(first);
}

void FileListView::SortByColumn(int column) {
    // A second click on the same header flips the order; a new column always starts ascending.
    // Clicking column 2 twice sorts it ascending, then descending.
    if (column == sortColumn) {
        sortAscending = !sortAscending;
    } else {
        sortColumn = column;
        sortAscending = true;
    }
    model.Sort(sortColumn, sortAscending);
    header()->setSortIndicatorShown(true);
    // Qt's ascending mark points down; here the arrow points to the smallest row, at the top when
    // ascending, as the list's users know it.
    header()->setSortIndicator(sortColumn,
                               sortAscending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---- Keys ----

void FileListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad flag is dropped so that the keypad's Enter counts as Enter with no modifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        event->accept();
        emit EntryActivated();
        return;
    }
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        emit ContextMenuWanted(KeyboardMenuPosition());
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool FileListView::event(QEvent* event) {
    // A keyboard menu request is answered here with the keyboard position, and returning true
    // keeps it from also reaching the widget's own menu handling.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        emit ContextMenuWanted(KeyboardMenuPosition());
        return true;
    }
    return QTreeView::event(event);
}

QPoint FileListView::KeyboardMenuPosition() {
    const QModelIndex current = currentIndex();
    // Without a current row the menu opens at the viewport's top left.
    if (!current.isValid()) return viewport()->mapToGlobal(QPoint(0, 0));
    // Scrolling first makes the row's rectangle lie on screen; its left edge is clamped at zero
    // for a view scrolled to the right.
    scrollTo(current);
    const QRect row = visualRect(model.index(current.row(), 0));
    return viewport()->mapToGlobal(QPoint(std::max(row.left(), 0), row.bottom()));
}

// ---- Drops ----

namespace {

QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    // Missing data or data without URLs gives an empty list; URLs that are not local files are
    // left out.
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    }
    return paths;
}

}  // namespace

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    // acceptDrops is off while the list is busy, so drags are refused then; a drag with no local
    // file is refused at once.
    if (acceptDrops() && !LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    // Once a drag has been let in, every position in the view takes it.
    if (acceptDrops()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!acceptDrops()) return event->ignore();
    // The paths are read before the drop is accepted; FilesDropped reaches the list commands
    // through a queued connection.
    QStringList paths = LocalFiles(event->mimeData());
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

}  // namespace quillpak
