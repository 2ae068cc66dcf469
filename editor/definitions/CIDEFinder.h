#pragma once
#include <QDialog>

class CGameData;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Find Item Definition": steps through the installation's definitions by model name
// (ignoring case), texture name (case-sensitive) or object ID, one hit per click, and reports
// each hit as found(file index, definition index). Openers make a new dialog for each search,
// connect found() and run it with exec(); it never closes itself.
class CIDEFinder : public QDialog
{
    Q_OBJECT

public:
    CIDEFinder(QWidget* parent, CGameData* gameData);

signals:
    void found(int fileIndex, int objectIndex);

public slots:
    void textChanged(const QString& text);
    void findClicked();

private:
    bool matches(int fileIndex, int objectIndex, const QString& text) const;

    CGameData* gameData;
    QPushButton* findButton;
    QRadioButton* nameRadio;
    QRadioButton* textureRadio;
    QRadioButton* idRadio;
    int fileIndex = 0;
    int objectIndex = 0;
    QLineEdit* searchEdit;
};
