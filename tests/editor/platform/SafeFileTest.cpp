/*
 * Exercises platform::writeFileSafely and platform::readWholeFile on real files in temporary
 * folders. A write that cannot succeed must return false, fill the error text and leave the folder
 * as it was, while a good write must swap the contents and leave no extra file. The failures are
 * real ones: a missing folder, a folder as target, a lowered process file size limit and a
 * read-only folder. The limit and the folder permissions outlive the call under test, so the loop
 * undoes both before it checks results.
 */
#include "editor/platform/SafeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Gives an empty array for an unreadable file as well as for an empty one, so compare the result
// with non-empty bytes.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The failed ASSERT_TRUE returns from this helper and not from the calling test, which runs on.
// The bytes are flushed when f is destroyed, so the file is complete once this returns.
void writePlain(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Files larger than the limit cannot be written, even by root; restores it on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // report EFBIG instead of ending the process
        // Starting from the old values keeps the hard limit. Just the soft limit is lowered,
        // because an unprivileged process could not raise a lowered hard limit again in the
        // destructor.
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the signal handler, so there is no moment when the small limit is
    // in force and SIGXFSZ could end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(SafeFile, FailedWriteKeepsTheOldFileAndReports)
{
    struct Case {
        const char* name;
        const char* target; // relative to the folder "work", which holds old.ipl
        // Runs after old.ipl exists and before the folder is listed, so whatever it creates counts
        // as part of the starting state.
        std::function<void(const QString& work)> arrange;
        bool needsNonRoot;
    };
    const QByteArray big(64 * 1024, 'n');
    // Lives outside the table because the case "disk_refuses_the_data" fills it through a
    // reference. The 4096 byte limit then stays in force until limit.reset(), and the 65536 bytes
    // of big cannot fit under it.
    std::unique_ptr<FileSizeLimit> limit;
    const Case cases[] = {
        {"folder_missing", "missing/old.ipl", [](const QString&) {}, false},
        {"target_is_a_folder", "sub", [](const QString& work) { QDir(work).mkdir("sub"); }, false},
        {"disk_refuses_the_data", "old.ipl", [&](const QString&) { limit = std::make_unique<FileSizeLimit>(4096); },
         false},
        {"read_only_folder", "old.ipl",
         [](const QString& work) { QFile::setPermissions(work, QFile::ReadOwner | QFile::ExeOwner); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0)
            continue; // root writes into read-only folders
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString work = dir.filePath("work");
        ASSERT_TRUE(QDir().mkdir(work));
        const QByteArray old = "old contents\r\n";
        writePlain(work + "/old.ipl", old);
        c.arrange(work);
        // Listed after arrange, so the folder "sub" is expected in both listings. QDir::Hidden
        // makes a leftover temporary file with a leading dot show up too.
        const QStringList before = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        QString error;
        EXPECT_FALSE(platform::writeFileSafely(work + "/" + c.target, big, &error));
        // Lifted straight after the call, so that the read-only case that follows fails because of
        // its permissions and not because of the size limit.
        limit.reset();
        // QTemporaryDir can delete old.ipl at the end of the pass only if the owner may write to
        // the folder again.
        QFile::setPermissions(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(fileBytes(work + "/old.ipl"), old);
        // No temporary file is left behind.
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
}

TEST(SafeFile, ReplacesAndReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ipl");
    writePlain(path, "old");
    // The length is given because the text holds a NUL: 3 + 1 + 4 = 8 bytes. Without it the array
    // would stop after "new".
    const QByteArray data("new\0data", 8);
    ASSERT_TRUE(platform::writeFileSafely(path, data));
    QByteArray read;
    ASSERT_TRUE(platform::readWholeFile(path, read));
    EXPECT_EQ(read, data);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"x.ipl"});

    QString error;
    EXPECT_FALSE(platform::readWholeFile(dir.filePath("none"), read, &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(platform::readWholeFile(dir.path(), read, &error)) << "a folder is not a file";
    EXPECT_FALSE(error.isEmpty());
}

TEST(SafeFile, ReadWholeFileGivesEveryByteOrSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray big(5 * 1024 * 1024 + 123, '\0');
    // The first term repeats every 256 bytes and the second adds one per 4096 byte block, so
    // neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1. A block that is lost, doubled or
    // swapped with its neighbour therefore shows up in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131 + i / 4096) & 0xFF);
    writePlain(dir.filePath("big.bin"), big);
    writePlain(dir.filePath("empty"), QByteArray());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

    struct Case {
        const char* name;
        QByteArray expected;
        const char* error; // empty when the read succeeds
    };
    const Case cases[] = {
        {"big.bin", big, ""},
        {"empty", QByteArray(), ""},
        {"missing", QByteArray(), "Cannot open %1: No such file or directory"},
        {"folder", QByteArray(), "Cannot open %1: file to open is a directory"}, // as a QFile says it
        {"missing/inner", QByteArray(), "Cannot open %1: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        // Starts non-empty, so a read that appended to the array or left it alone would fail, even
        // for the empty file.
        QByteArray out("left over");
        QString error;
        const bool ok = platform::readWholeFile(path, out, &error);
        EXPECT_EQ(ok, *c.error == 0);
        EXPECT_EQ(error, *c.error ? QString(c.error).arg(path) : QString());
        if (ok) {
            EXPECT_EQ(out, c.expected);
        }
        EXPECT_EQ(platform::readWholeFile(path, out), ok) << "no error text asked for";
    }
}

// Files whose size says nothing about their contents are read to their end.
TEST(SafeFile, ReadWholeFileReadsPastTheReportedSize)
{
    // Files in /proc report a size of 0 although reading them gives text, so a reader that trusted
    // the size would return nothing here.
    const QString status("/proc/self/status");
    if (!QFile::exists(status))
        GTEST_SKIP() << "no /proc";
    QByteArray bytes;
    ASSERT_TRUE(platform::readWholeFile(status, bytes));
    EXPECT_TRUE(bytes.contains("Pid:")) << bytes.left(200).constData();
}

} // namespace
