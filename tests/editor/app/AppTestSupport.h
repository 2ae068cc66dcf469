#pragma once
// Shared by the application shell's tests: a scratch working folder, recorded prompts and
// generated installations.
#include "editor/app/UserPrompt.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace apptest {

// The installations and bookmarks files live in the working folder: each test gets its own.
class WorkingFolder {
public:
    WorkingFolder()
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    ~WorkingFolder() { QDir::setCurrent(m_old); }
    QString path(const QString& name = QString()) const { return name.isEmpty() ? m_dir.path() : m_dir.path() + '/' + name; }
    QByteArray bytes(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

// Answers every question and text prompt without a modal box, and keeps what was asked
// as "title|text".
struct PromptLog {
    QStringList asked;
    bool answerYes = true;
    bool textGiven = true;
    QString textReply;
    PromptLog()
    {
        UserPrompt::setAnswerer([this](const UserPrompt::Request& r, QString& text) {
            asked << r.title + '|' + r.text;
            if (r.kind == UserPrompt::Kind::TextInput) {
                text = textReply;
                return textGiven;
            }
            return answerYes;
        });
    }
    ~PromptLog() { UserPrompt::setAnswerer({}); }
};

// A generated installation of the game kind in `folder`; its root folder.
inline QString writeGame(const QString& folder, int gameKind)
{
    QString error;
    EXPECT_TRUE(fixtures::writeInstallation(folder, fixtures::sampleInstallation(gameKind), &error))
        << error.toStdString();
    return folder;
}

// Acts on the next modal dialog of type T once it is shown (a modal exec() blocks the test).
template <typename T>
void whenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

// Texts of `page` that show cut: a label, button or check box smaller than its text needs, or
// reaching past the page's right or bottom edge.
inline QStringList cutTexts(QWidget* page)
{
    QStringList cut;
    auto check = [&](QWidget* w, const QString& text) {
        if (!w->isVisible() || text.isEmpty())
            return;
        const QPoint bottomRight = w->mapTo(page, QPoint(w->width(), w->height()));
        if (w->width() < w->sizeHint().width() || bottomRight.x() > page->width())
            cut << text;
        else if (qobject_cast<QAbstractButton*>(w)
                 && (w->height() < w->sizeHint().height() || bottomRight.y() > page->height()))
            cut << text;
    };
    for (QLabel* l : page->findChildren<QLabel*>())
        check(l, l->text());
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        check(b, b->text());
    return cut;
}

// Where screenshots go: the test's build folder.
inline QString screenshotPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + '/' + name;
}

} // namespace apptest
