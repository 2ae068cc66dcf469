#pragma once
#include "editor/archive/UserFeedback.h"

#include <QDir>
#include <QTemporaryDir>

// What a fuzz target that works on files needs: a scratch folder kept for the whole run (in
// memory where the system has it) and a feedback that swallows the notices bad input causes.
class FuzzScratch : public UserFeedback {
public:
    explicit FuzzScratch(const QString& name)
        : m_dir(QDir("/dev/shm").exists() ? "/dev/shm/" + name + "-XXXXXX" : QDir::tempPath() + '/' + name + "-XXXXXX")
    {
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return QDir::cleanPath(m_dir.path()); }

    void notice(const QString&, const QString&) override {}
    void progressBegin(const QString&, int, int) override {}
    bool progressStep(const QString&, int) override { return true; }
    void progressEnd() override {}

private:
    QTemporaryDir m_dir;
};
