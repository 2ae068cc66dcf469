/*
 * Holds the questions the archive tool puts to the user as replaceable functions in one shared
 * set. Callers go through current(), which fills empty members before handing the set out, so a
 * call through it finds a target.
 */
#include "CIMGToolPrompts.h"

#include <QFileDialog>
#include <QInputDialog>

namespace {

CIMGToolPrompts defaults()
{
    CIMGToolPrompts p;
    p.openFileNames = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    };
    p.existingDirectory = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
    };
    p.saveFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    p.text = [](QWidget* parent, const QString& title, const QString& label, const QString& text, bool* ok) {
        return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, ok,
                                     Qt::Tool | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    };
    return p;
}

} // namespace

CIMGToolPrompts& CIMGToolPrompts::current()
{
    static CIMGToolPrompts prompts = defaults();
    // Built on each call because a member may have been emptied since the last one. Only empty
    // members are copied from it, so replacements stay.
    const CIMGToolPrompts fallback = defaults();
    if (!prompts.openFileNames)
        prompts.openFileNames = fallback.openFileNames;
    if (!prompts.existingDirectory)
        prompts.existingDirectory = fallback.existingDirectory;
    if (!prompts.saveFileName)
        prompts.saveFileName = fallback.saveFileName;
    if (!prompts.text)
        prompts.text = fallback.text;
    return prompts;
}

void CIMGToolPrompts::reset()
{
    // Assigns through the reference, so references obtained earlier see the defaults too.
    current() = defaults();
}
