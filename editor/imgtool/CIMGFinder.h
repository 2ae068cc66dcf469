#pragma once
#include <QDialog>
#include <QString>

class CGameData;
class QLineEdit;
class QPushButton;

// "Find File in archive": steps through the entries of all open archives whose names contain
// the typed text, reporting each hit by archive and entry index while the dialog stays open.
class CIMGFinder : public QDialog {
    Q_OBJECT
public:
    CIMGFinder(QWidget* parent, CGameData* gameData);

    // The name test of every archive search: case-insensitive containment.
    static bool matches(const QString& name, const QString& text);

    QLineEdit* searchEdit = nullptr;
    CGameData* gameData = nullptr;
    QPushButton* findButton = nullptr;
    int archiveIndex = 0;
    int entryIndex = 0;

signals:
    void found(int archive, int entry);

public slots:
    void textChanged(const QString& text);
    void findClicked();
};
