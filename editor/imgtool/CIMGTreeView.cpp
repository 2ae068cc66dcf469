/*
 * Shows archive rows from a model that gives no signal when refilled, and turns input into model
 * sorts and command signals. A header click goes through sortClicked to the model's own sort,
 * because the view's built-in sorting is not switched on here. A right click builds a menu whose
 * commands come out as the view's signals, so the view does no file work itself.
 */
#include "CIMGTreeView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>

CIMGTreeView::CIMGTreeView(QWidget* parent)
    : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSortIndicator(0, Qt::AscendingOrder);
    header()->setSortIndicatorShown(true);
    header()->setSectionsClickable(true);
    // The header has already moved its indicator when it reports the click; the model's
    // initial sort order makes a first click descending.
    connect(header(), &QHeaderView::sectionClicked, this, &CIMGTreeView::sortClicked);
}

void CIMGTreeView::setModel(QAbstractItemModel* model)
{
    if (model && model == this->model()) {
        // reset() also drops the selection and the expanded state, which referred to the old rows.
        reset();
        return;
    }
    QTreeView::setModel(model);
}

void CIMGTreeView::sortClicked(int section)
{
    if (!model())
        return;
    const Qt::SortOrder order = header()->sortIndicatorOrder();
    header()->setSortIndicator(section, order);
    model()->sort(section, order);
}

void CIMGTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    QTreeView::contextMenuEvent(event);

    // A fresh menu per click; it and its actions go once it has run.
    auto* menu = new QMenu(this);
    auto* selectAllAction = new QAction(QStringLiteral("Select All"), menu);
    connect(selectAllAction, &QAction::triggered, this, &QAbstractItemView::selectAll);
    menu->addAction(selectAllAction);
    menu->addSeparator();

    // Connects signal to signal: choosing the action emits the view's own signal. A null icon
    // gives a text-only action.
    auto entry = [&](const QString& text, const char* icon, void (CIMGTreeView::*signal)()) {
        auto* action = icon ? new QAction(QIcon(QString::fromLatin1(icon)), text, menu) : new QAction(text, menu);
        connect(action, &QAction::triggered, this, signal);
        menu->addAction(action);
    };
    entry(QStringLiteral("Open File"), ":/images/preview.png", &CIMGTreeView::ppreview);
    entry(QStringLiteral("Import File(s)"), ":/images/import.png", &CIMGTreeView::padd);
    entry(QStringLiteral("Extract File(s)"), ":/images/export.png", &CIMGTreeView::pextract);
    entry(QStringLiteral("Delete File(s)"), ":/images/delete.png", &CIMGTreeView::pdelete);
    entry(QStringLiteral("Rename File"), nullptr, &CIMGTreeView::prename);

    // exec() blocks until the menu closes, so the chosen signal has been emitted before deletion
    // is queued.
    menu->exec(QCursor::pos());
    menu->deleteLater();
}
