/*
 * Offers five actions in a context menu. Select All runs the view's own selectAll, while the other
 * four entries just emit a signal, leaving the work to whoever is connected.
 */
#include "CTree3.h"

#include "PlacementListSetup.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QIcon>
#include <QMenu>

CTree3::CTree3(QWidget* parent)
    : QTreeView(parent)
{
    placementlists::setUp(this);
}

void CTree3::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Select All")), &QAction::triggered, this, &CTree3::selectAll);
    menu.addSeparator();
    connect(menu.addAction(QIcon(QStringLiteral(":/images/new.png")), QStringLiteral("New")), &QAction::triggered,
            this, &CTree3::pnew);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/edit.png")), QStringLiteral("Edit")), &QAction::triggered,
            this, &CTree3::pedit);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/copy.png")), QStringLiteral("Duplicate")),
            &QAction::triggered, this, &CTree3::pcopy);
    connect(menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("Delete")),
            &QAction::triggered, this, &CTree3::pdelete);
    event->accept();
    // exec blocks until the menu closes, and a chosen entry fires before it returns, while the
    // local menu still exists. It opens at the mouse pointer even when requested from the
    // keyboard.
    menu.exec(QCursor::pos());
}
