#pragma once
#include "CTreeItemRow.h"

#include <QAbstractListModel>
#include <QList>

// The placement panel's placement list: column 0 blank (hidden by the view), column 1 "ID:"
// (the object ID, with an icon), column 2 "Object Name:". Rows are copies of the placements of
// one file; the panel finds placements by their rows' unique IDs, never by row number.
class CTreeItem : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CTreeItem(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Column 1 by object ID (numeric), column 2 by model name (case-sensitive); other columns
    // keep the order. Always resets the model.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QModelIndex scrollTo(int row) const;
    void clear();
    void setRows(const QList<CTreeItemRow>& newRows);
    // The row showing the placement with this unique ID, or -1.
    int rowOf(int uniqueID) const;

    QList<CTreeItemRow> rows;
};
