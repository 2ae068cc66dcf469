#pragma once
#include <QDialog>

#include <cstdint>

class CGameData;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Find Item Placement": steps through the placements of every IPL file that match a model
// name (anywhere, ignoring case) or an object ID, one match per click.
class CIPLFinder : public QDialog
{
    Q_OBJECT

public:
    CIPLFinder(QWidget* parent, CGameData* data);

    CGameData* data = nullptr;
    QPushButton* findButton = nullptr;
    QRadioButton* nameButton = nullptr;
    QRadioButton* idButton = nullptr;
    std::int32_t fileIndex = 0;
    std::int32_t itemIndex = 0;
    QLineEdit* searchEdit = nullptr;

signals:
    // A match: index into the installation's IPL files, index into that file's placements.
    void found(int fileIndex, int itemIndex);

public slots:
    void textChanged(const QString& text);
    void findClicked();
};
