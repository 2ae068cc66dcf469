/*
 * Sends each prompt either to the installed answerer or to a modal Qt box. The answerer is looked
 * up anew on every call, so installing or clearing one takes effect from the next prompt.
 */
#include "UserPrompt.h"

#include <QInputDialog>
#include <QMessageBox>

namespace {

// A function-local static is built on first use, so it's ready even for a call made during static
// initialisation.
UserPrompt::Answerer& answerer()
{
    static UserPrompt::Answerer a;
    return a;
}

} // namespace

void UserPrompt::setAnswerer(Answerer a)
{
    answerer() = std::move(a);
}

bool UserPrompt::question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault)
{
    if (answerer()) {
        QString unused;
        return answerer()({Kind::Question, title, text}, unused);
    }
    // NoButton leaves the choice of default to QMessageBox; it doesn't make No the default.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 yesIsDefault ? QMessageBox::Yes : QMessageBox::NoButton)
           == QMessageBox::Yes;
}

void UserPrompt::warning(QWidget* parent, const QString& title, const QString& text)
{
    if (answerer()) {
        QString unused;
        answerer()({Kind::Warning, title, text}, unused);
        return;
    }
    QMessageBox::warning(parent, title, text);
}

void UserPrompt::information(QWidget* parent, const QString& title, const QString& text)
{
    if (answerer()) {
        QString unused;
        answerer()({Kind::Information, title, text}, unused);
        return;
    }
    QMessageBox::information(parent, title, text);
}

bool UserPrompt::getText(QWidget* parent, const QString& title, const QString& label, QString& text)
{
    if (answerer())
        return answerer()({Kind::TextInput, title, label}, text);
    // On cancel the caller's text keeps its old value.
    bool ok = false;
    const QString reply = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
    if (ok)
        text = reply;
    return ok;
}
