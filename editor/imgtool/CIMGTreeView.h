#pragma once
#include <QTreeView>

// The archive's entry list: several rows can be selected, a header click sorts, and the
// context menu's commands leave as signals for the window to act on.
class CIMGTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit CIMGTreeView(QWidget* parent = nullptr);

    // The model announces no refill of its own: setting the model the view already shows makes
    // the view read every row again (the base class would keep its old rows).
    void setModel(QAbstractItemModel* model) override;

signals:
    void pdelete();
    void padd();
    void pextract();
    void prename();
    void ppreview();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void sortClicked(int section);
};
