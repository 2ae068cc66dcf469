#pragma once
#include <QTreeView>

// The item chooser's list of definitions: sorts by a header click and reports every key press,
// so that the choice follows the keyboard.
class CIDECTree : public QTreeView
{
    Q_OBJECT

public:
    explicit CIDECTree(QWidget* parent);

signals:
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
