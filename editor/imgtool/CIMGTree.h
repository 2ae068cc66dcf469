#pragma once
#include "CIMGTreeRow.h"

#include <QAbstractListModel>
#include <QList>

// The entries of one archive as four columns of text. The owner fills `rows` directly and sets
// the model on its view again; only sorting announces itself.
class CIMGTree : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CIMGTree(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable: rows with equal keys keep their order ascending and swap it descending.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Empties the rows without a signal; the owner makes its view read the model again.
    void clear();

    QList<CIMGTreeRow> rows;

public slots:
    void refresh(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    QModelIndex scrollTo(int row);
};
