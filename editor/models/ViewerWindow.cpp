/*
 * Gives viewer windows a common frame, toolbar entries and table rows, and keeps no state between
 * calls. A window goes through setupViewerWindow() first, so that the icon paths handed to
 * addViewerAction() can be found.
 */
#include "ViewerWindow.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void initViewerIcons()
{
    Q_INIT_RESOURCE(viewer_icons);
}

void setupViewerWindow(QMainWindow* window, const QString& title)
{
    initViewerIcons();
    window->setWindowTitle(title);
    window->setMinimumSize(640, 480);
    window->setAttribute(Qt::WA_ShowModal);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // On a 1920 x 1080 screen the corner lands at 640, 300; without a screen the fallback
    // rectangle gives 0, 0.
    const QRect desktop = window->screen() ? window->screen()->geometry() : QRect(0, 0, 640, 480);
    window->setGeometry(desktop.width() / 2 - 320, desktop.height() / 2 - 240, 640, 480);
}

void setTips(QWidget* widget, const QString& tip)
{
    widget->setToolTip(tip);
    widget->setStatusTip(tip);
}

QAction* addViewerAction(QToolBar* bar, const QString& icon, const QString& text, const QString& tip,
                         const QString& status)
{
    QAction* a = bar->addAction(QIcon(icon), text);
    a->setToolTip(tip);
    a->setStatusTip(status);
    return a;
}

// The two cells share the width evenly; the caller supplies the table around them.
QString propertyRow(const QString& label, const QString& value)
{
    return "<tr><td width=50%>" + label + "</td><td width=50%>" + value + "</td></tr>";
}
