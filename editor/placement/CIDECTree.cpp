#include "CIDECTree.h"

#include <QHeaderView>

CIDECTree::CIDECTree(QWidget* parent)
    : QTreeView(parent)
{
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(0, Qt::AscendingOrder);
    header()->setSectionsClickable(true);
    // The model sorts; the view's own sorting would sort again at every refill.
    connect(header(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        if (model())
            model()->sort(column, order);
    });
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void CIDECTree::keyPressEvent(QKeyEvent* event)
{
    QTreeView::keyPressEvent(event);
    emit refresh();
}
