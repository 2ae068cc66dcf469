#pragma once
#include "CIDEModelRow.h"

#include <QAbstractListModel>
#include <QList>

// The flat list of item definitions behind the definition panel's two lists and the item
// chooser: columns "ID" (with a LOD or plain icon), "Object" and "Texture"; column 0 is empty
// and hidden by every view. It holds copies of the definitions, so owners refill it whenever
// the file changes:
//
//   model->setRows(rows);   // one model reset: views re-read, drop selection and current row
//
// or, in steps inside one slot: clear(), append to `rows`, then refresh().
class CIDEModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CIDEModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable by key (id, model name or texture name, case-sensitive); descending is the exact
    // reverse of ascending. Other columns keep the order. Always resets the model.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Empties `rows` without telling the views; refresh() or setRows() must follow.
    void clear();
    // Makes the views re-read `rows` after it was changed in place.
    void refresh();
    void setRows(const QList<CIDEModelRow>& newRows);
    // Row `row` in the "ID" column, for making it current and scrolling to it.
    QModelIndex scrollTo(int row) const;

    QList<CIDEModelRow> rows;
};
