#pragma once
#include <QString>

// How the data layer reaches the user: notices (a title and a text) and the progress of long
// tasks, which the user may cancel. The application installs one that shows message boxes and
// a progress window; tests install a recorder. Until one is installed, notices go to the
// standard error stream and progress is not shown and never cancelled.
class UserFeedback {
public:
    virtual ~UserFeedback();

    virtual void notice(const QString& title, const QString& text) = 0;

    // A task's progress from begin to end. Steps may come far more often than anyone can
    // watch: an implementation that shows them decides how often it really does. step() is
    // false once the user has cancelled.
    virtual void progressBegin(const QString& label, int minimum, int maximum) = 0;
    virtual bool progressStep(const QString& label, int value) = 0;
    virtual void progressEnd() = 0;

    // The installed feedback, or the default one. Not owned; null brings the default back.
    static UserFeedback& current();
    static void install(UserFeedback* feedback);

    // One task's progress, ended when it goes out of scope.
    class Progress {
    public:
        Progress(const QString& label, int minimum, int maximum);
        ~Progress();
        Progress(const Progress&) = delete;
        Progress& operator=(const Progress&) = delete;

        // False when the user has cancelled.
        bool step(const QString& label, int value);
        void end();

    private:
        UserFeedback* m_feedback;
    };
};
