#pragma once
#include "CMapView.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;

// "Bookmarks": named camera positions of the map view, kept in the bookmarks file. "&OK"
// writes the list; moving to a bookmark puts the camera there and closes without writing.
class CBookMarks : public QDialog {
    Q_OBJECT
public:
    CBookMarks(QWidget* parent, CMapView* view);

    CMapView* mapView = nullptr;
    QTreeWidget* bookmarkList = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* moveUpButton = nullptr;
    QPushButton* moveDownButton = nullptr;
    QPushButton* moveToButton = nullptr;

public slots:
    void addClick();
    void itemClicked();
    void okClicked();
    void populateList();
    void removeClicked();
    void moveUp();
    void moveDown();
    void itemDoubleClicked();

private:
    void moveCurrent(int step);
};
