#pragma once
#include "editor/data/CIDEObject.h"
#include "editor/models/PreviewLoadContext.h"
#include "editor/platform/TypedNumber.h"

#include <QMainWindow>

#include <memory>

class CDFF;
class CGameData;
class CGLView;
class CIDEFile;
class CTXD;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The editor of one item definition, with a live preview of its model. Every change of the
// form goes into the definition at once, through its file's own update; the definition is
// found again by file and object ID on every use, so definitions that other windows add or
// delete in the same file meanwhile never leave it writing the wrong record.
class IDEView : public QMainWindow
{
    Q_OBJECT

public:
    IDEView(QWidget* parent, CGameData* gameData, int objectID);
    ~IDEView() override;

    // The definition's index in `ideFile` now; -1 when it is no longer there.
    int resolveDefinition();

    CGameData* gameData = nullptr;
    QLineEdit* entryLine = nullptr;
    QLineEdit* idEdit = nullptr;
    QLineEdit* modelEdit = nullptr;
    QLineEdit* txdEdit = nullptr;
    QLineEdit* countEdit = nullptr;
    QLineEdit* lodEdit = nullptr;
    QLineEdit* paramsEdit = nullptr;
    QComboBox* timeOnCombo = nullptr;
    QComboBox* timeOffCombo = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QAction* undoAction = nullptr;
    QAction* addMapAction = nullptr;
    QLabel* typeLabel = nullptr;
    CGLView* preview = nullptr;
    int definitionIndex = -1; // last known place; checked against `editedID` before each use
    CTXD* previewTextures = nullptr;
    CDFF* previewModel = nullptr;
    CIDEFile* ideFile = nullptr;
    QAction* rotateAction = nullptr;
    CIDEObject snapshot;
    QCheckBox* wetEffectCheck = nullptr;
    QCheckBox* nightFlagCheck = nullptr;
    QCheckBox* alpha1Check = nullptr;
    QCheckBox* alpha2Check = nullptr;
    QCheckBox* dayFlagCheck = nullptr;
    QCheckBox* interiorCheck = nullptr;
    QCheckBox* shadowCullCheck = nullptr;
    QCheckBox* surfaceCullCheck = nullptr;
    QCheckBox* drawDistanceCheck = nullptr;
    QCheckBox* window1Check = nullptr;
    QCheckBox* window2Check = nullptr;
    QLabel* modelStatus = nullptr;
    QLabel* txdStatus = nullptr;
    QAction* discardAction = nullptr;

signals:
    void closeMe();
    void cancelled();
    void addItem(int objectID);

public slots:
    void DisplayObject();
    void viewTXD();
    void viewDFF();
    void viewCOL();
    void toggleRotate();
    void updateText();
    void undoClick();
    void saveClick();
    void cancelClick();
    void addMapClick();
    void updateParams();
    void paramChanged();
    void findDFF();
    void findTXD();
    void discardClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm(const CIDEObject& definition);
    void buildActions();
    QCheckBox* flagBox(int bit) const;
    void findName(QLineEdit* field, const QString& extension);
    void stopRotation();
    // The definition as it is now, or null (with a note in the status bar) once it is gone.
    const CIDEObject* currentDefinition();
    void refuse(QLineEdit* field, bool refused);
    // Whether `value` holds the eight editable values of the definition at `definitionIndex`.
    bool sameValues(const CIDEObject& value) const;
    // Writes `value` into the definition; a loaded model whose model or TXD name changes is
    // unloaded under its old names first, so nothing keeps drawing or holding the old ones.
    bool store(int index, const CIDEObject& value);
    void makeGLCurrent();
    void doneGLCurrent();
    void releasePreview();

    // The number fields, read through the shared number reader: what is typed is stored as
    // soon as it is a number, a refusal is said, and a field left holding a refused text puts
    // back the value from before the edit and shows what is stored.
    enum NumberInput { IdInput, CountInput, DistanceInput, FlagsInput, NumberInputs };
    QLineEdit* numberField(int input) const;
    int numberInput(const QObject* field) const;
    static double numberOf(int input, const CIDEObject& definition);
    static void setNumber(int input, CIDEObject& definition, double value);
    // Takes the edited field's text into `value`; the note to show, if any.
    QString readNumber(int input, const CIDEObject& current, CIDEObject& value);
    void finishNumber(int input);
    // Fills a number field with what `definition` holds, without running updateText.
    void showNumber(int input, const CIDEObject& definition);

    qint32 editedID = 0; // the object ID the definition carries now
    PreviewLoadContext glLoad;
    platform::NumberField numberRules[NumberInputs];
    bool numberEditing[NumberInputs] = {};
    double numberStart[NumberInputs] = {};
};
