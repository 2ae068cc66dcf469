/*
 * Serves file rows to a view as a two-column model in which column 1 alone has content. setRows()
 * and sort() wrap their change in a model reset, which makes views drop their old indexes and
 * selection, while flags written straight into the rows show after refresh().
 */
#include "CFileTree.h"

#include "PlacementIcons.h"
#include "RowSort.h"

#include <QIcon>

CFileTree::CFileTree(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CFileTree::rowCount(const QModelIndex&) const
{
    return int(rows.size());
}

int CFileTree::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant CFileTree::data(const QModelIndex& index, int role) const
{
    // The row check also covers views that still ask for old rows after clear(), which sends no
    // reset.
    if (!index.isValid() || index.row() < 0 || index.row() >= rows.size() || index.column() != 1)
        return {};
    const CFileTreeRow& row = rows[index.row()];
    if (role == Qt::DisplayRole)
        return row.path;
    if (role == Qt::DecorationRole)
        return row.modified ? placementicons::changedFolder() : placementicons::folder();
    return {};
}

QVariant CFileTree::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 1)
        return QStringLiteral("Filename:");
    return {};
}

void CFileTree::sort(int column, Qt::SortOrder order)
{
    beginResetModel();
    if (column == 1)
        sortRowsByKey(rows, [](const CFileTreeRow& r) { return r.path; }, order);
    endResetModel();
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// The row is not checked here, so callers pass one that exists.
QModelIndex CFileTree::scrollTo(int row) const
{
    return createIndex(row, 1);
}

void CFileTree::clear()
{
    rows.clear();
}

void CFileTree::setRows(const QList<CFileTreeRow>& newRows)
{
    beginResetModel();
    rows = newRows;
    endResetModel();
}

void CFileTree::refresh(const QModelIndex&, const QModelIndex&)
{
    // An empty list has no last row: size - 1 would be -1, which names no cell.
    if (rows.isEmpty())
        return;
    emit dataChanged(index(0, 0), index(int(rows.size()) - 1, 1));
}
