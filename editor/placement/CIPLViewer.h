#pragma once
#include "editor/data/CIPLInstance.h"
#include "editor/platform/TypedNumber.h"

#include <QMainWindow>

#include <GL/gl.h>

#include <cstdint>

class CGameData;
class CIPLFile;
#include <QKeyEvent>
class QLineEdit;
class QSlider;

// "Item Placement": one placement's position and rotation, edited live. Every change goes
// straight into the placement (found again by its unique ID each time, since the file's list
// can change under the window) and asks the map to repaint.
class CIPLViewer : public QMainWindow
{
    Q_OBJECT

public:
    CIPLViewer(QWidget* parent, CGameData* data, CIPLFile* file, CIPLInstance* instance);
    ~CIPLViewer() override;

    // The edited placement as the file holds it now, or null when it is gone.
    CIPLInstance* instance() const;
    std::int32_t uniqueID() const { return placementID; }

    CGameData* gameData = nullptr;
    CIPLFile* iplFile = nullptr;
    std::int32_t placementID = -1;
    CIPLInstance undoCopy;
    QLineEdit* linePreview = nullptr;
    QLineEdit* idEdit = nullptr;
    QLineEdit* modelEdit = nullptr;
    QLineEdit* posXEdit = nullptr;
    QLineEdit* posYEdit = nullptr;
    QLineEdit* posZEdit = nullptr;
    QLineEdit* rotXEdit = nullptr;
    QLineEdit* rotYEdit = nullptr;
    QLineEdit* rotZEdit = nullptr;
    QLineEdit* lodEdit = nullptr;
    QSlider* rotXSlider = nullptr;
    QSlider* rotZSlider = nullptr;
    QSlider* rotYSlider = nullptr;
    bool ready = false;

signals:
    void redraw();
    void closeMe();
    void showIDE(int);
    void Cancelled();
    void Move(GLfloat X, GLfloat Y, GLfloat Z);
    void cursorpressed(QKeyEvent* e);

public slots:
    void updateDialog();
    void updateCoords();
    void updateInst();
    void xplus();
    void xminus();
    void yplus();
    void yminus();
    void zplus();
    void zminus();
    void setXRotation();
    void setYRotation();
    void setZRotation();
    void cancelClicked();
    void undoClicked();
    void resetAngle();
    void ideClicked();
    void moveClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    // The six number fields by index: positions x, y, z, then rotations x, y, z.
    QLineEdit* field(int index) const { return index < 3 ? posEdits[index] : rotEdits[index - 3]; }
    int fieldIndex(const QLineEdit* field) const;
    // The value the placement holds for a field, or null when the placement is gone.
    bool storedValue(int index, double& value) const;
    // Writes one field's value into the placement. False when it was not kept.
    bool storeValue(int index, double value);
    // Stores a field's text when it reads as a number; refusals are shown as the user types.
    void applyField(int index, bool live);
    // Once the user leaves a field: it shows the stored value again, and says so when that is
    // not what was typed. A refused edit puts back the value from before the edit.
    void finishField(int index);
    // Puts back exactly what the placement held when the edit of a field began.
    void restoreStart(int index);
    void endEdits(int from, int to);
    void step(int axis, double delta);
    void setRotationFromSlider(QSlider* slider, QLineEdit* field);
    // Stores `value` as the placement and refreshes the line preview. False when it is gone.
    bool write(const CIPLInstance& value);
    // Stores `value` as the placement, keeping count of whether only this window changed the file.
    bool store(const CIPLInstance& value);

    // The angles shown, so a rotation field that does not parse keeps its last good value.
    double angles[3] = {0, 0, 0};
    // What the placement held when an edit began: a refused or undone edit puts these back
    // as they were, since angles turned back into a rotation do not give the same numbers.
    struct EditStart {
        double position[3] = {0, 0, 0};
        TQuaternion rotation;
        double angles[3] = {0, 0, 0};
    };
    // Per field: an edit in progress and where it started.
    bool editing[6] = {};
    EditStart editStart[6];
    platform::NumberField rules[6];
    // Cancel gives the file back its changed state from before the window opened, as long as
    // nothing but this window has changed the file (or saved it) since.
    bool fileWasModified = false;
    bool othersChangedFile = false;
    std::uint64_t fileRevision = 0;
    QLineEdit* posEdits[3] = {};
    QLineEdit* rotEdits[3] = {};
};
