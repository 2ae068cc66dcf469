/*
 * Offers four file actions in a context menu and forwards each as a signal. The signals carry no
 * argument, so a receiver has to work out for itself which rows are meant.
 */
#include "CTree4.h"

#include "PlacementListSetup.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QIcon>
#include <QMenu>

CTree4::CTree4(QWidget* parent)
    : QTreeView(parent)
{
    placementlists::setUp(this);
}

void CTree4::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/new.png")), QStringLiteral("New")), &QAction::triggered,
            this, &CTree4::pnew);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/filesave.png")), QStringLiteral("Save")),
            &QAction::triggered, this, &CTree4::psave);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("Delete")),
            &QAction::triggered, this, &CTree4::pdelete);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/undo.png")), QStringLiteral("Undo")), &QAction::triggered,
            this, &CTree4::pundo);
    event->accept();
    // Dismissing the menu without a choice emits none of the four signals.
    menu.exec(QCursor::pos());
}
