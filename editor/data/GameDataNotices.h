#pragma once
#include <QString>

#include <functional>

class QProgressDialog;

// How the installation's load, save and file edits reach the user, replaceable so that tests
// and tools never wait on a modal box.
namespace gamedata {

// A modal warning box when the application has a screen to show it on; otherwise a line on
// the standard error stream.
using NoticeHandler = std::function<void(const QString& title, const QString& text)>;
void notify(const QString& title, const QString& text);
// An empty handler brings the default back.
void setNoticeHandler(NoticeHandler handler);

// Runs after each progress step of a load, once pending events have run: a watcher can read
// the window's label and value, or cancel it as the user would. None by default.
using ProgressHook = std::function<void(QProgressDialog& window)>;
void setProgressHook(ProgressHook hook);
const ProgressHook& progressHook();

} // namespace gamedata
