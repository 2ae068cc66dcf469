#include "DialogFeedback.h"

#include "ProgressDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPointer>

#include <cstdio>

namespace {

// A modal box needs a screen; the offscreen and minimal platforms (tests, tools) have none
// that anyone watches, so the notice goes to the standard error stream there.
bool canShowWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Lets the event loop run, then makes the OpenGL context that was current before current again:
// repainting other views leaves theirs current, and a task that compiles models between its
// steps would go on in the wrong context.
void processEventsKeepingContext()
{
    QPointer<QOpenGLContext> context = QOpenGLContext::currentContext();
    QSurface* surface = context ? context->surface() : nullptr;
    QCoreApplication::processEvents();
    if (context && surface
        && (QOpenGLContext::currentContext() != context.data() || context->surface() != surface))
        context->makeCurrent(surface);
}

} // namespace

DialogFeedback::DialogFeedback() = default;

DialogFeedback::~DialogFeedback() = default;

void DialogFeedback::notice(const QString& title, const QString& text)
{
    if (canShowWindows()) {
        QMessageBox::warning(nullptr, title, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    std::fflush(stderr);
}

void DialogFeedback::setMinimumInterval(int milliseconds)
{
    m_interval = milliseconds;
}

ProgressDialog* DialogFeedback::window() const
{
    return m_windows.empty() ? nullptr : m_windows.back().get();
}

void DialogFeedback::progressBegin(const QString& label, int minimum, int maximum)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_windows.push_back(nullptr); // no widgets: the task runs without a window
        return;
    }
    auto window = std::make_unique<ProgressDialog>(nullptr);
    window->setRange(minimum, maximum);
    window->setLabelText(label);
    window->show();
    m_windows.push_back(std::move(window));
    processEventsKeepingContext();
    m_sinceShown.start();
}

void DialogFeedback::show(const QString& label, int value)
{
    ProgressDialog* w = window();
    if (w->labelText() != label)
        w->setLabelText(label);
    w->setValue(value);
    processEventsKeepingContext();
    m_sinceShown.start();
}

bool DialogFeedback::progressStep(const QString& label, int value)
{
    ProgressDialog* w = window();
    if (!w)
        return true;
    if (!m_sinceShown.isValid() || m_sinceShown.elapsed() >= m_interval)
        show(label, value);
    return !w->wasCanceled();
}

void DialogFeedback::progressEnd()
{
    if (m_windows.empty())
        return;
    if (ProgressDialog* w = window())
        w->close();
    m_windows.pop_back();
}
