/*
 * Sets up a flat list that allows several selected rows, sorts through its model when the header's
 * sort indicator changes, and offers a context menu whose New, Edit and Delete entries only emit
 * signals for others to act on.
 */
#include "CTree2.h"

#include <QCursor>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>

CTree2::CTree2(QWidget* parent)
    : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setRootIsDecorated(false);
    QHeaderView* head = header();
    // Set before the connection below is made, so this first indicator does not start a sort.
    head->setSortIndicator(0, Qt::AscendingOrder);
    head->setSortIndicatorShown(true);
    head->setSectionsClickable(true);
    // Not QTreeView's own sorting: that would sort again whenever the list is refilled, and a
    // refill shows the file's order.
    connect(head, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        // The indicator can change while the view has no model yet.
        if (model())
            model()->sort(column, order);
    });
}

void CTree2::contextMenuEvent(QContextMenuEvent*)
{
    QMenu menu(this);
    connect(menu.addAction(tr("Select All")), &QAction::triggered, this, &CTree2::selectAll);
    menu.addSeparator();
    connect(menu.addAction(QIcon(QStringLiteral(":/images/new.png")), tr("New")), &QAction::triggered, this,
            &CTree2::pnew);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/edit.png")), tr("Edit")), &QAction::triggered, this,
            &CTree2::pedit);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), tr("Delete")), &QAction::triggered, this,
            &CTree2::pdelete);
    menu.exec(QCursor::pos());
}
