/*
 * Builds a panel with one check box for each placement file and the render options below them.
 * fileBoxes follows the order of gameData->iplFiles, but a box is tied to its file by its text,
 * which findIPL looks up. Clicks and the Select All button write the files' enabled flags, and the
 * Render button emits drawMap. The speed list and the mouse slider pass their changes on as
 * signals.
 */
#include "CMapList.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {

void setTips(QWidget* widget, const QString& tip)
{
    widget->setToolTip(tip);
    widget->setStatusTip(tip);
}

// All three groups get the colour, so that it stays the same when the window loses focus or the
// widget is disabled.
void paintBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The list is created without a parent; the grid layout gives it one, and with that an owner, when
// it is added.
QComboBox* optionList(const QStringList& entries, const QString& tip)
{
    auto* combo = new QComboBox;
    combo->addItems(entries);
    combo->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    setTips(combo, tip);
    return combo;
}

} // namespace

CMapList::CMapList(QWidget* parent, CGameData* data)
    : QWidget(parent)
    , gameData(data)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    paintBackground(content, QColor(255, 255, 255));
    fileLayout = new QVBoxLayout(content);
    fileLayout->setSpacing(1);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    selectAllButton = new QPushButton(QStringLiteral("Select All"));
    setTips(selectAllButton, QStringLiteral("Select/Deselect all item placement files"));
    connect(selectAllButton, &QPushButton::clicked, this, &CMapList::selectall);
    auto* render = new QPushButton(QStringLiteral("Render"));
    setTips(render, QStringLiteral("Load the current scene"));
    connect(render, &QPushButton::clicked, this, &CMapList::drawMap);
    buttonRow->addWidget(selectAllButton);
    buttonRow->addWidget(render);
    layout->addLayout(buttonRow);

    auto* options = new QWidget;
    options->setMaximumSize(1000, 180);
    auto* grid = new QGridLayout(options);

    QStringList hours;
    // The list starts at nine: entry 0 is 09:00, entry 15 is 00:00 and entry 23 is 08:00. The hour
    // of an entry is therefore (index + 9) % 24, not the index.
    for (int i = 0; i < 24; ++i)
        hours << QStringLiteral("%1:00").arg((9 + i) % 24, 2, 10, QLatin1Char('0'));
    timeCombo = optionList(hours, QStringLiteral("Set Time for Time Controlled Objects (TOBJ)"));
    lodCombo = optionList({QStringLiteral("Near"), QStringLiteral("Long Distance")}, QStringLiteral("Set Viewing Distance"));
    modeCombo = optionList({QStringLiteral("DFF Files"), QStringLiteral("COL Files")}, QStringLiteral("Set 3D Object Type"));
    QStringList speeds;
    // Entry 0 is 1x, so the factor is the index plus 1, as CMapView::speedChanged computes it.
    for (int i = 1; i <= 10; ++i)
        speeds << QStringLiteral("%1x").arg(i);
    QComboBox* speedCombo = optionList(speeds, QStringLiteral("Fast Movement Speed"));
    // Connected after the list is filled, because filling an empty list selects entry 0 and emits
    // a change.
    connect(speedCombo, &QComboBox::currentIndexChanged, this, &CMapList::speedChanged);
    auto* mouse = new QSlider(Qt::Horizontal);
    mouse->setMaximum(100);
    // Set before the connection below, so the starting value emits no changeMouse.
    mouse->setValue(20);
    setTips(mouse, QStringLiteral("Set mouse sensitivity"));
    connect(mouse, &QSlider::valueChanged, this, &CMapList::changeMouse);

    const std::pair<const char*, QWidget*> rows[] = {{"Time:", timeCombo},
                                                      {"Level of Detail:", lodCombo},
                                                      {"Object Mode:", modeCombo},
                                                      {"Fast Movement Speed:", speedCombo},
                                                      {"Mouse Sensitivity: ", mouse}};
    int row = 0;
    for (const auto& [label, control] : rows) {
        grid->addWidget(new QLabel(QLatin1String(label)), row, 0);
        grid->addWidget(control, row, 1);
        ++row;
    }
    editCheck = new QCheckBox(QStringLiteral("Editing enabled"));
    editCheck->setChecked(true);
    setTips(editCheck, QStringLiteral("Enable/Disable Editing"));
    // row is 5 here, one past the labelled rows.
    grid->addWidget(editCheck, row, 0);
    layout->addWidget(options);

    PopulateList();
}

void CMapList::PopulateList()
{
    for (qsizetype i = 0; i < gameData->iplFiles.size(); ++i) {
        const CIPLFile* file = gameData->iplFiles[i];
        auto* box = new QCheckBox;
        fileLayout->addWidget(box);
        // itemClicked and selectall hand this text to findIPL, so it must stay the plain path;
        // anything added to it would break the lookup.
        box->setText(file->relativePath);
        if (i % 2 == 1)
            paintBackground(box, QColor(228, 228, 228));
        box->setChecked(file->enabled);
        setTips(box, QStringLiteral("Enable/Disable the ") + file->relativePath + QStringLiteral(" item placement file"));
        // setChecked does not emit clicked, so selectall can tick the boxes without running
        // itemClicked for each of them.
        connect(box, &QCheckBox::clicked, this, &CMapList::itemClicked);
        fileBoxes.append(box);
        // The box of a removed file is hidden but stays in fileBoxes, so the loops over the boxes
        // still meet it.
        if (file->removed)
            box->hide();
    }
    fileLayout->addStretch(1);
}

void CMapList::itemClicked()
{
    // Writes the flags of all files again, since the slot is not told which box was clicked. A box
    // without a file ends the loop, and the files after it keep their flags.
    for (QCheckBox* box : std::as_const(fileBoxes)) {
        CIPLFile* file = gameData->findIPL(box->text());
        if (!file)
            return;
        file->enabled = box->isChecked();
    }
}

void CMapList::selectall()
{
    // The button's text is the only record of what the next click does, so changing the wording
    // means changing it here and at the end of the method.
    const bool select = selectAllButton->text() == QLatin1String("Select All");
    for (QCheckBox* box : std::as_const(fileBoxes)) {
        CIPLFile* file = gameData->findIPL(box->text());
        if (!file)
            return; // the button keeps its text
        // Removed files are passed over when selecting but not when deselecting: with the second
        // of three removed, Select All turns on the first and third, and Deselect All turns off
        // all three.
        if (select && file->removed)
            continue;
        file->enabled = select;
        box->setChecked(select);
    }
    selectAllButton->setText(select ? QStringLiteral("Deselect All") : QStringLiteral("Select All"));
}

void CMapList::clear()
{
    // Deleting a box also takes it out of fileLayout. The pointers left in fileBoxes are then
    // dangling, so the list must be emptied before itemClicked or selectall walks it again.
    for (QCheckBox* box : std::as_const(fileBoxes))
        delete box;
    fileBoxes.clear();
}
