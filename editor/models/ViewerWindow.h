#pragma once

#include <QString>
#include <Qt>

class QAction;
class QMainWindow;
class QToolBar;
class QWidget;

// What the model and collision viewer windows share: the window set-up, the toolbar and the
// rows of their property tables.

// A fixed-size, stay-on-top dialog with title, system menu and minimise button.
constexpr Qt::WindowFlags viewerWindowFlags()
{
    return Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
           | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint;
}

// Title, modal and deleted on close, 640 x 480 centred on its screen; makes the toolbar icons
// (":/images/...") available, since resources of a static library are only linked in when
// something refers to them.
void setupViewerWindow(QMainWindow* window, const QString& title);

// One tool tip and status tip for a control.
void setTips(QWidget* widget, const QString& tip);

QAction* addViewerAction(QToolBar* bar, const QString& icon, const QString& text, const QString& tip,
                         const QString& status);

// A row of a property table: label cell, then value cell.
QString propertyRow(const QString& label, const QString& value);
