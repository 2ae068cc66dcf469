#pragma once
#include <QTreeView>

// The placement panel's placement list, with its Select All / New / Edit / Duplicate / Delete
// context menu.
class CTree3 : public QTreeView
{
    Q_OBJECT

public:
    explicit CTree3(QWidget* parent = nullptr);

signals:
    void pdelete();
    void pnew();
    void pedit();
    void pcopy();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
