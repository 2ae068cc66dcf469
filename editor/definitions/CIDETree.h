#pragma once
#include <QModelIndex>
#include <QWidget>

class CGameData;
class CIDEFile;
class CIDEModel;
class CTree1;
class CTree2;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;

// The "Item Definitions" page: the installation's IDE files, and the standard and
// time-controlled definitions of the file picked, with the file commands (new, save, delete),
// the definition search and the definition commands. File rows carry their file's place in
// the installation's IDE list, so a sorted list still acts on the right file.
class CIDETree : public QWidget
{
    Q_OBJECT

public:
    CIDETree(QWidget* parent, CGameData* gameData);

signals:
    // Relays a definition editor's request to place the object ID on the map.
    void addItem(int objectID);

public slots:
    void refreshFileList();
    void ideSelected();
    void newItem();
    void newFile();
    void delFile();
    void saveFile();
    void delItem();
    void cancelled();
    void objSelected();
    void editItem();
    void objRightClick(const QModelIndex& index);
    void showIDE(int objectID);
    void findClicked();
    void found(int fileIndex, int objectIndex);

private:
    QPushButton* addButton(QWidget* row, const QString& text, const QString& icon, const QString& tip);
    CTree2* addList(CIDEModel*& model, const QString& title);
    CIDEFile* fileOf(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* itemOf(int fileIndex) const;
    void makeCurrent(QTreeWidgetItem* item);
    void showFileIcon(QTreeWidgetItem* item);
    CTree2* currentList() const;
    QString newFilePath(const QString& chosenName, QString* refusal) const;

    CGameData* gameData;
    QPushButton* newFileButton;
    QPushButton* deleteFileButton;
    QPushButton* saveFileButton;
    QPushButton* newItemButton;
    QPushButton* editItemButton;
    QPushButton* deleteItemButton;
    CTree1* fileList;
    CTree2* objsList;
    CTree2* tobjList;
    CIDEModel* objsModel;
    CIDEModel* tobjModel;
    QTabWidget* listTabs;
};
