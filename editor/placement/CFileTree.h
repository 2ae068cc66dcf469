#pragma once
#include "CFileTreeRow.h"

#include <QAbstractListModel>
#include <QList>

// The placement panel's IPL file list: column 0 blank (hidden by the view), column 1
// "Filename:" with a folder icon, red while the file has unsaved changes. Rows are copies the
// panel fills: clear(), append to `rows`, then set the model on the view again (or setRows).
class CFileTree : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CFileTree(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Column 1 by path; other columns keep the order. Always resets the model.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Row `row` in column 1, for making it current and scrolling to it.
    QModelIndex scrollTo(int row) const;
    // Empties `rows` without telling the views.
    void clear();
    // Replaces the rows in one model reset.
    void setRows(const QList<CFileTreeRow>& newRows);

    QList<CFileTreeRow> rows;

public slots:
    // Repaints every row after flags were changed in `rows`.
    void refresh(const QModelIndex& topLeft, const QModelIndex& bottomRight);
};
