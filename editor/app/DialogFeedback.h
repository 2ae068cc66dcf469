#pragma once
#include "editor/archive/UserFeedback.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

class ProgressDialog;

// The application's way to the user: notices in warning boxes, progress in the editor's
// progress window. The window is repainted and events run a few times a second however often
// the steps come, so a long task is not slowed down by its own window.
class DialogFeedback : public UserFeedback {
public:
    DialogFeedback();
    ~DialogFeedback() override;

    void notice(const QString& title, const QString& text) override;
    void progressBegin(const QString& label, int minimum, int maximum) override;
    bool progressStep(const QString& label, int value) override;
    void progressEnd() override;

    // Least time between two repaints of the window (default 250 ms); 0 shows every step.
    void setMinimumInterval(int milliseconds);
    // The open window of the innermost task, or null.
    ProgressDialog* window() const;

private:
    void show(const QString& label, int value);

    std::vector<std::unique_ptr<ProgressDialog>> m_windows; // one per task that runs, innermost last
    QElapsedTimer m_sinceShown;
    int m_interval = 250;
};
