#include "DialogFeedback.h"
#include "Starter.h"
#include "editor/platform/GLSetup.h"

#include <QApplication>

#include <QStringList>

#include <cstdio>

namespace {

// Messages from the application's construction, held back until it is known whether a
// display was reached (then they are shown) or not (then one line says it all).
QStringList& heldMessages()
{
    static QStringList messages;
    return messages;
}

void holdMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    heldMessages() << text;
}

void reportNoDisplay()
{
    std::fputs("kestrel: no display to open its windows on; run it on a desktop or under xvfb-run.\n", stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt aborts when it cannot reach a display. Without one, say so in one line instead:
    // no display named at all, or one that cannot be reached (the offscreen fallback takes over).
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformChosen) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            reportNoDisplay();
            return 1;
        }
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    }
    platform::setupOpenGLDefaults();
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    if (!platformChosen && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        reportNoDisplay();
        return 1;
    }
    for (const QString& message : std::as_const(heldMessages()))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    QApplication::setApplicationName(QStringLiteral("kestrel"));
    DialogFeedback feedback;
    UserFeedback::install(&feedback);
    new Starter; // lives until the process ends
    const int result = app.exec();
    UserFeedback::install(nullptr);
    return result;
}
