#pragma once
#include <QMainWindow>
#include <QString>

class CGameData;
class CGLView;
class QCheckBox;
class QTextBrowser;

// "Collision Object Properties": one collision model in a turning preview beside its property
// table, with check boxes for the parts drawn. Modal; deletes itself when closed.
class CColView : public QMainWindow
{
    Q_OBJECT

public:
    CColView(QWidget* parent, CGameData* data);

    CGameData* data = nullptr;
    CGLView* preview = nullptr;
    QTextBrowser* properties = nullptr;
    QCheckBox* meshBox = nullptr;
    QCheckBox* boxesBox = nullptr;
    QCheckBox* spheresBox = nullptr;
    QCheckBox* shadowBox = nullptr;
    QCheckBox* rotateBox = nullptr;
    QString modelName;

public slots:
    bool Show(QString Filename);
    void Refresh();
    void toggleRotate();
};
