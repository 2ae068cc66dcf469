#pragma once
#include <QTreeWidget>

// The definition panel's IDE file list, with its New / Save / Delete context menu.
class CTree1 : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CTree1(QWidget* parent = nullptr);

signals:
    void pdelete();
    void pnew();
    void psave();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
