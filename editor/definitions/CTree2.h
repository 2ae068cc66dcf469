#pragma once
#include <QTreeView>

// A definition list of the definition panel (one per tab), with its New / Edit / Delete
// context menu. A click on a column header sorts through the model.
class CTree2 : public QTreeView
{
    Q_OBJECT

public:
    explicit CTree2(QWidget* parent = nullptr);

signals:
    void pdelete();
    void pnew();
    void pedit();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
