#pragma once
#include <QDialog>
#include <QString>

class CDFF;
class CGLView;
class CGameData;
class CIDECTree;
class CIDEModel;
class CTXD;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// "Item Chooser": picks the item definition of a placement about to be added or replaced. Lists
// the IDE files, the definitions of the file clicked and the chosen one's model turning in a
// preview of its own. Callers run it with exec() and read `selectedID` after an accepted run.
class CIDEChooser : public QDialog
{
    Q_OBJECT

public:
    CIDEChooser(QWidget* parent, CGameData* data);
    ~CIDEChooser() override;

    QTreeWidget* fileTree = nullptr;
    CIDECTree* itemTree = nullptr;
    CGLView* preview = nullptr;
    QLineEdit* selectedName = nullptr;
    QPushButton* okButton = nullptr;
    CTXD* previewTXD = nullptr;
    CDFF* previewDFF = nullptr;
    CGameData* gameData = nullptr;
    CIDEModel* itemModel = nullptr;
    qint32 selectedID = 0;
    QString modelName;
    QString txdName;

public slots:
    void populateTrees();
    void ideClick();
    void itemClick();
    void found(int fileIndex, int definitionIndex);
    void findClicked();

private:
    // Frees the preview's texture store and model; the preview's context is current or gone.
    void releasePreview();
};
