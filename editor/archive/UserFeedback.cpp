/*
 * Routes notices and progress to the installed feedback object, or to a fallback that writes
 * notices to stderr. The pointer is read afresh at each current() call, but a running Progress
 * stays with the object it began on. That object must therefore live until the Progress has ended.
 */
#include "UserFeedback.h"

#include <cstdio>

namespace {

// Tools, benchmarks and tests without a recorder: messages on stderr, nothing to cancel.
class StandardErrorFeedback : public UserFeedback {
public:
    void notice(const QString& title, const QString& text) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        std::fflush(stderr);
    }
    void progressBegin(const QString&, int, int) override {}
    bool progressStep(const QString&, int) override { return true; }
    void progressEnd() override {}
};

UserFeedback*& installed()
{
    static UserFeedback* feedback = nullptr;
    return feedback;
}

} // namespace

UserFeedback::~UserFeedback() = default;

UserFeedback& UserFeedback::current()
{
    static StandardErrorFeedback fallback;
    UserFeedback* feedback = installed();
    return feedback ? *feedback : fallback;
}

void UserFeedback::install(UserFeedback* feedback)
{
    installed() = feedback;
}

UserFeedback::Progress::Progress(const QString& label, int minimum, int maximum)
    : m_feedback(&UserFeedback::current())
{
    m_feedback->progressBegin(label, minimum, maximum);
}

UserFeedback::Progress::~Progress()
{
    end();
}

bool UserFeedback::Progress::step(const QString& label, int value)
{
    // After end() the pointer is null, and a step then counts as not cancelled.
    return !m_feedback || m_feedback->progressStep(label, value);
}

void UserFeedback::Progress::end()
{
    if (m_feedback)
        m_feedback->progressEnd();
    // Cleared so that the destructor does not end the task a second time.
    m_feedback = nullptr;
}
