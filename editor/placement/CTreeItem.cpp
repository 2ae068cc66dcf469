/*
 * Serves a flat table from row copies that setRows replaces as a whole. sort reorders the same
 * list in place, so a row number from rowOf holds only until the next sort or setRows.
 */
#include "CTreeItem.h"

#include "PlacementIcons.h"
#include "RowSort.h"

#include <QIcon>

CTreeItem::CTreeItem(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CTreeItem::rowCount(const QModelIndex&) const
{
    return int(rows.size());
}

int CTreeItem::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant CTreeItem::data(const QModelIndex& index, int role) const
{
    // An index can outlive its row, for instance after clear, so the bounds are checked as well as
    // validity.
    if (!index.isValid() || index.row() < 0 || index.row() >= rows.size())
        return {};
    const CTreeItemRow& row = rows[index.row()];
    if (index.column() == 1) {
        if (role == Qt::DisplayRole)
            return row.objectID;
        if (role == Qt::DecorationRole)
            return placementicons::placement();
    } else if (index.column() == 2 && role == Qt::DisplayRole) {
        return row.modelName;
    }
    return {};
}

QVariant CTreeItem::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    if (section == 1)
        return QStringLiteral("ID:");
    if (section == 2)
        return QStringLiteral("Object Name:");
    return {};
}

void CTreeItem::sort(int column, Qt::SortOrder order)
{
    beginResetModel();
    // Descending also reverses ties: object IDs 7 (first), 3, 7 (second) end up as second 7, first
    // 7, 3.
    if (column == 1)
        sortRowsByKey(rows, [](const CTreeItemRow& r) { return r.objectID; }, order);
    else if (column == 2)
        sortRowsByKey(rows, [](const CTreeItemRow& r) { return r.modelName; }, order);
    endResetModel();
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QModelIndex CTreeItem::scrollTo(int row) const
{
    // Column 1 is used because the view hides column 0. The row is not checked; -1 from rowOf
    // gives an invalid index.
    return createIndex(row, 1);
}

void CTreeItem::clear()
{
    rows.clear();
}

void CTreeItem::setRows(const QList<CTreeItemRow>& newRows)
{
    beginResetModel();
    rows = newRows;
    endResetModel();
}

int CTreeItem::rowOf(int uniqueID) const
{
    for (int row = 0; row < rows.size(); ++row)
        if (rows[row].uniqueID == uniqueID)
            return row;
    return -1;
}
