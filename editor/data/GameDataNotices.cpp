/*
 * Routes messages to an installed handler, a warning box or standard error, in that order of
 * preference, and keeps the hook that watches load progress. Handler and hook live in
 * function-local statics, built on first use, so they can be set before anything else here has
 * run.
 */
#include "GameDataNotices.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace gamedata {

namespace {

NoticeHandler& noticeHandler()
{
    static NoticeHandler handler;
    return handler;
}

ProgressHook& hook()
{
    static ProgressHook h;
    return h;
}

bool canShowWindows()
{
    // The cast gives null without an application object and for a console-only QCoreApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void notify(const QString& title, const QString& text)
{
    if (noticeHandler()) {
        noticeHandler()(title, text);
        return;
    }
    if (canShowWindows()) {
        QMessageBox::warning(nullptr, title, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    std::fflush(stderr);
}

void setNoticeHandler(NoticeHandler handler)
{
    noticeHandler() = std::move(handler);
}

void setProgressHook(ProgressHook h)
{
    hook() = std::move(h);
}

const ProgressHook& progressHook()
{
    return hook();
}

} // namespace gamedata
