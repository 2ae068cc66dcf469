#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The small wizard that names one game installation and finds its folder. "OK" is enabled
// only while the location holds one of the three games' dat files, and insists on a name.
// Writes no file: the caller reads installLocation and installName once it is accepted.
class CINSTChooser : public QDialog {
    Q_OBJECT
public:
    explicit CINSTChooser(QWidget* parent = nullptr);

    QString installLocation;
    QString installName;
    QLineEdit* nameEdit = nullptr;
    QLineEdit* locationEdit = nullptr;
    QPushButton* okButton = nullptr;
    QString startFolder;
    QLabel* statusLabel = nullptr;

public slots:
    void browseFolder();
    void verifyInstall();
    void okClicked();
    void textChanged();
};
