#pragma once
#include <QString>

#include <functional>

class QWidget;

// The questions and messages the editor's windows put to the user. Tests install an answerer
// so that no modal box waits for a click; without one, the usual message boxes appear.
class UserPrompt {
public:
    enum class Kind { Question, Warning, Information, TextInput };

    struct Request {
        Kind kind = Kind::Information;
        QString title;
        QString text;
    };
    // The answer: for a question, true is Yes; for a text input, `text` is the reply and
    // false means cancelled. Warnings and information ignore it.
    using Answerer = std::function<bool(const Request& request, QString& text)>;

    // An empty answerer brings the message boxes back.
    static void setAnswerer(Answerer answerer);

    // Yes / No question box (Yes first); true on Yes.
    static bool question(QWidget* parent, const QString& title, const QString& text,
                         bool yesIsDefault = true);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    // A line of text; false when the user cancelled.
    static bool getText(QWidget* parent, const QString& title, const QString& label, QString& text);
};
