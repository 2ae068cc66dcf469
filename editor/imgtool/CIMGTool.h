#pragma once
#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <QStringList>

class CGameData;
class CIMG;
class CIMGTree;
class CIMGTreeView;
class QAction;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The image archive tool: the installation's archives on the left, the entries of the current
// one on the right, and the commands that change them. With chooser 1 it also serves as a
// picker of entry names: the caller writes `extension`, may call find(), runs its dialog on
// accept()/reject() and reads `chooserName` once accepted.
class CIMGTool : public QMainWindow {
    Q_OBJECT
public:
    CIMGTool(QWidget* parent, CGameData* gameData, int chooser);
    ~CIMGTool() override;

    QLineEdit* chooserName = nullptr;
    QString extension;
    CIMGTreeView* entryView = nullptr;
    CIMGTree* entryModel = nullptr;
    QTreeWidget* archiveList = nullptr;
    CIMG* currentArchive = nullptr;
    CGameData* gameData = nullptr;
    QAction* closeAction = nullptr;
    QAction* onlyDFFAction = nullptr;
    QAction* onlyCOLAction = nullptr;
    QAction* onlyTXDAction = nullptr;
    QAction* onlyIPLAction = nullptr;
    QAction* everythingAction = nullptr;
    QLabel* countLabel = nullptr;
    bool modified = false;
    QLabel* archiveLabel = nullptr;
    QAction* extractAction = nullptr;
    QAction* deleteAction = nullptr;
    QAction* importAction = nullptr;
    QAction* rebuildAction = nullptr;
    QAction* previewAction = nullptr;
    QPushButton* okButton = nullptr;

    // True while an import, extraction or rebuild runs; no other command starts meanwhile.
    bool isBusy() const { return m_busy; }
    // Asks a running import or extraction to stop before its next file, as its Cancel does; a
    // rebuild runs to its end. jobEnded() follows once the job has stopped.
    void stopJob();

signals:
    void accept();
    void reject();
    // A long job has ended and the window takes commands again.
    void jobEnded();

public slots:
    void FileList();
    void displayFiles();
    void itemClicked(QTreeWidgetItem* item, int column);
    void objRightClick(const QModelIndex& index);
    void fileSelected();
    void fileClose();

    void newFile();
    void addFile();
    void extractFile();
    void delFile();
    void rename();
    void rebuild();
    void preview();

    void findClicked();
    void found(int archive, int entry);
    void find(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The names of the view's selected rows, each row once, in the order the rows first occur
    // in the selection.
    QStringList selectedNames() const;
    // The one selected entry's name. False when none is selected, and when several are, which
    // also disables "Preview File".
    bool oneSelectedName(QString* name);
    int selectedCellCount() const;
    // Shuts the window's commands out for the length of a long job.
    void beginJob();
    void endJob();
    bool importOne(const QString& path);
    void reportExtractFailures(const QStringList& failed, int total);

    // Lets events run for a job's progress window; false once the job is to stop.
    bool keepGoing(const QProgressDialog& progress);

    QToolBar* m_toolBar = nullptr;
    bool m_busy = false;
    bool m_stopAsked = false;
};
