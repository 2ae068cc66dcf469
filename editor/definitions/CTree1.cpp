/*
 * Builds the file list's behaviour and its context menu, whose New, Save and Delete entries only
 * emit the list's signals and leave the work to whoever connects to them.
 */
#include "CTree1.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

CTree1::CTree1(QWidget* parent)
    : QTreeWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void CTree1::contextMenuEvent(QContextMenuEvent*)
{
    QMenu menu(this);
    connect(menu.addAction(tr("Select All")), &QAction::triggered, this, &CTree1::selectAll);
    menu.addSeparator();
    connect(menu.addAction(QIcon(QStringLiteral(":/images/new.png")), tr("New")), &QAction::triggered, this,
            &CTree1::pnew);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/filesave.png")), tr("Save")), &QAction::triggered, this,
            &CTree1::psave);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), tr("Delete")), &QAction::triggered, this,
            &CTree1::pdelete);
    // exec returns once the menu has closed, so the menu can live on the stack.
    menu.exec(QCursor::pos());
}
