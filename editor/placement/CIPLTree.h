#pragma once
#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CFileTree;
class CGameData;
class CIPLFile;
class CTree3;
class CTree4;
class CTreeItem;
class QPushButton;

// The "Item Placements" page: the installation's IPL files and the placements of the file
// picked, with the file commands (new, save, delete, undo), placement commands (new,
// edit, duplicate, delete) and the placement search. File rows name their file by path and
// placement rows by unique ID, so a sorted list always acts on the right file and placement.
class CIPLTree : public QWidget
{
    Q_OBJECT

public:
    CIPLTree(QWidget* parent, CGameData* data);

    QString currentFile;
    CGameData* gameData = nullptr;
    QPushButton* newFileButton = nullptr;
    QPushButton* saveFileButton = nullptr;
    QPushButton* deleteFileButton = nullptr;
    QPushButton* newItemButton = nullptr;
    QPushButton* editItemButton = nullptr;
    QPushButton* copyItemButton = nullptr;
    QPushButton* deleteItemButton = nullptr;
    CTree4* fileView = nullptr;
    CTree3* itemView = nullptr;
    CTreeItem* itemModel = nullptr;
    CFileTree* fileModel = nullptr;

    // Picks the object of a new placement (the item chooser); replaceable for tests.
    std::function<std::optional<int>(QWidget*, CGameData*)> chooseItem;

signals:
    void setContext(int fileIndex);
    void showItem(int uniqueID);
    void addItem(int objectID);
    void redraw();
    void refreshList();

public slots:
    void refreshFileList();
    void iplSelected();
    void instSelected();
    void instClicked();
    void delItem();
    void copyItem();
    void newItem();
    void saveFile();
    void newFile();
    void delFile();
    void undoFile();
    void fileRightClick(const QModelIndex& index);
    void instRightClick(const QModelIndex& index);
    void findClicked();
    void found(int posx, int posy);

private:
    static QWidget* buttonBar();
    QPushButton* addButton(QWidget* bar, const QString& text, const QString& icon, const QString& tip,
                           const QString& objectName);
    // The selected file row (the current one when it is selected), or -1.
    int selectedFileRow() const;
    // The selected placement rows, in the order the view lists its selection.
    QList<int> selectedItemRows() const;
    // The index in the installation's list of the file a path names: a live file before a
    // removed one of the same path. -1 when none.
    int fileIndexOf(const QString& path) const;
    CIPLFile* fileOf(const QString& path) const;
    int fileRowOf(const QString& path) const;
    void setItemButtons(bool on);
    // The selected file's path once the user said Yes to `question` + path + "?"; empty after
    // the `missing` warning or a No. currentFile names the selected file either way.
    QString confirmSelectedFile(const QString& missing, const QString& title, const QString& question);
    // The path, relative to the installation, for a name picked in the file dialog; empty
    // (with the reason) when it lies outside the installation.
    QString newFilePath(const QString& chosenName, QString* refusal) const;

    // Commands that run modal loops or let events through set this; a second command from
    // the same panel while one runs is ignored.
    bool m_busy = false;
};
