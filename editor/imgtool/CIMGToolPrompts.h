#pragma once
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// How the archive tool asks for files, a folder and a new name. The defaults are the toolkit's
// own boxes; tests put answers in their place so that nothing waits on a modal box.
struct CIMGToolPrompts {
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        openFileNames;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir)> existingDirectory;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        saveFileName;
    std::function<QString(QWidget* parent, const QString& title, const QString& label, const QString& text,
                          bool* ok)>
        text;

    // The prompts in use. Any member left empty falls back to the toolkit's box.
    static CIMGToolPrompts& current();
    static void reset();
};
