#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;

// The installation chooser, the program's first window: the user's list of game
// installations (kept in the installations file), a probe of the chosen folder for a dat
// file, and "OK", which writes the list and emits init(). Rows the file cannot keep are named
// first and left out only when the user agrees. The start-up sequencer then reads rootFolder
// and gameKind.
class Intro : public QDialog {
    Q_OBJECT
public:
    explicit Intro(QWidget* parent = nullptr);
    ~Intro() override;

    int gameKind = 0;
    QString rootFolder;
    QString lastLocation;
    QPushButton* okButton = nullptr;
    QPushButton* moveUpButton = nullptr;
    QPushButton* moveDownButton = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* removeButton = nullptr;
    QTreeWidget* installList = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* welcomeLabel = nullptr;

signals:
    void init();

public slots:
    void textChanged(const QString& text);
    void nextClick();
    void newFolder();
    void itemClicked();
    void removeClicked();
    void editItem();
    void moveUp();
    void moveDown();

private:
    void addRow(const QString& location, const QString& name);
    void moveCurrent(int step);
    QPushButton* m_addButton = nullptr;
};
