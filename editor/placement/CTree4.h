#pragma once
#include <QTreeView>

// The placement panel's IPL file list, with its New / Save / Delete / Undo context menu.
class CTree4 : public QTreeView
{
    Q_OBJECT

public:
    explicit CTree4(QWidget* parent = nullptr);

signals:
    void pdelete();
    void pnew();
    void psave();
    void pundo();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
