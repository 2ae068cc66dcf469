#include "editor/platform/PathResolver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

// An installation-like tree with names in the mixed case the games ship with.
class PathResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* file : {"data/maps/x.ipl", "Models/Gta3.IMG", "Kestrel.ini", "twins/A.txt", "twins/a.txt"})
            touch(file);
    }
    void touch(const QString& relative)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString root() const { return m_dir.path(); }

    QTemporaryDir m_dir;
};

TEST_F(PathResolverTest, ResolvesEachComponentWithoutRegardToCase)
{
    struct Case {
        const char* asked;
        const char* expected; // relative to the root
    };
    const Case cases[] = {
        {"DATA\\MAPS\\X.IPL", "data/maps/x.ipl"},
        {"data/maps/x.ipl", "data/maps/x.ipl"},
        {"\\Data\\\\maps/X.ipl", "data/maps/x.ipl"},        // leading and doubled separators
        {"models\\gta3.img", "Models/Gta3.IMG"},
        {"kestrel.ini", "Kestrel.ini"},                      // one file under either name
        {"Data\\Maps\\New.IPL", "data/maps/New.IPL"},        // new file keeps the case asked for
        {"DATA\\NewDir\\Sub\\File.IPL", "data/NewDir/Sub/File.IPL"},
        {"MISSING\\maps\\x.ipl", "MISSING/maps/x.ipl"},      // nothing after a missing folder is matched
        {"twins\\a.txt", "twins/a.txt"},                     // an exact match wins
        {"twins\\A.TXT", "twins/A.txt"},                     // else the first in sorted order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(platform::resolvePath(root(), c.asked), root() + "/" + c.expected);
    }
}

TEST_F(PathResolverTest, RootAndExistence)
{
    EXPECT_EQ(platform::resolvePath(root(), ""), root());
    // The one-argument form resolves an absolute path the same way.
    EXPECT_EQ(platform::resolvePath(root() + "/DATA/Maps/X.IPL"), root() + "/data/maps/x.ipl");
    EXPECT_EQ(platform::resolvePath(root() + "/DATA", "MAPS\\X.IPL"), root() + "/data/maps/x.ipl");
    EXPECT_TRUE(platform::pathExists(root(), "DATA\\MAPS\\X.IPL"));
    EXPECT_FALSE(platform::pathExists(root(), "DATA\\MAPS\\Y.IPL"));
}

// Listings are reused once a folder has settled; every change made after that must show.
class PathResolverCacheTest : public PathResolverTest {
protected:
    void SetUp() override
    {
        platform::setListingSettleTime(50);
        PathResolverTest::SetUp();
        QThread::msleep(120); // the tree settles, so its listings are kept
    }
    void TearDown() override { platform::setListingSettleTime(3000); }
    QString resolve(const char* relative) const { return platform::resolvePath(root(), relative); }
};

TEST_F(PathResolverCacheTest, KeptListingsGiveTheSameAnswers)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(resolve("DATA\\MAPS\\X.IPL"), root() + "/data/maps/x.ipl");
        EXPECT_EQ(resolve("models\\gta3.img"), root() + "/Models/Gta3.IMG");
        EXPECT_EQ(resolve("twins\\A.TXT"), root() + "/twins/A.txt");
        EXPECT_EQ(resolve("twins\\a.txt"), root() + "/twins/a.txt");
        EXPECT_EQ(resolve("DATA\\MAPS\\NEW.IPL"), root() + "/data/maps/NEW.IPL");
    }
}

TEST_F(PathResolverCacheTest, FilesCreatedRemovedOrRenamedAfterAListingAreSeen)
{
    EXPECT_EQ(resolve("DATA\\MAPS\\NEW.IPL"), root() + "/data/maps/NEW.IPL");
    touch("data/maps/new.ipl"); // created as the program names it, then asked for in other case
    EXPECT_EQ(resolve("DATA\\MAPS\\NEW.IPL"), root() + "/data/maps/new.ipl");

    EXPECT_EQ(resolve("TWINS\\A.TXT"), root() + "/twins/A.txt");
    ASSERT_TRUE(QFile::remove(m_dir.filePath("twins/A.txt")));
    EXPECT_EQ(resolve("TWINS\\A.TXT"), root() + "/twins/a.txt");

    EXPECT_EQ(resolve("KESTREL.INI"), root() + "/Kestrel.ini");
    ASSERT_TRUE(QFile::rename(m_dir.filePath("Kestrel.ini"), m_dir.filePath("KESTREL.ini")));
    EXPECT_EQ(resolve("kestrel.INI"), root() + "/KESTREL.ini");

    // A folder replaced by another of the same name.
    EXPECT_EQ(resolve("MODELS\\GTA3.IMG"), root() + "/Models/Gta3.IMG");
    ASSERT_TRUE(QDir(m_dir.filePath("Models")).removeRecursively());
    touch("Models/gta3.img");
    EXPECT_EQ(resolve("MODELS\\GTA3.IMG"), root() + "/Models/gta3.img");
}

// Inside a batch, listings checked once are trusted for the rest of it. The answers must be
// the same as outside one, and nothing trusted may outlive the batch.
class PathBatchTest : public PathResolverCacheTest {
protected:
    void SetUp() override
    {
        PathResolverCacheTest::SetUp();
        touch(".Hidden/Inner.txt");
        touch("data/.Cfg");
        QThread::msleep(120); // the new folders settle too
    }
    void rename(const char* from, const char* to)
    {
        ASSERT_TRUE(QDir(root()).rename(from, to)) << from;
    }
};

TEST_F(PathBatchTest, ResolvesAsOutsideABatch)
{
    struct Case {
        QString root;
        QString relative;
    };
    const QString r = root();
    const Case cases[] = {
        {r, "data/maps/x.ipl"},                   // exact case
        {r, "DATA\\Maps\\X.IPL"},                 // other case in every component
        {r, "models\\GTA3.img"},
        {r, "twins\\A.TXT"},                      // two candidates: the first in sorted order
        {r, "twins\\a.txt"},
        {r, "Data\\Maps\\New.IPL"},               // missing tail keeps the case asked for
        {r, "DATA\\NewDir\\Sub\\File.IPL"},
        {r, "MISSING\\maps\\x.ipl"},
        {r, ".\\DATA\\.\\MAPS\\..\\Maps\\X.IPL"}, // "." and ".."
        {r, "Data\\..\\MODELS\\gta3.img"},
        {r, "kestrel.INI\\inner\\X.txt"},         // a file in the middle
        {r, ".HIDDEN\\inner.TXT"},                // hidden entries
        {r, "DATA\\.cfg"},
        {r, ""},
        {r + "/DATA", "MAPS\\X.IPL"},             // a root in other case
        {r + "/Missing", "Maps\\X.IPL"},
        {"", r + "/DATA/MAPS/X.IPL"},             // an empty root
        {"", "No/Such/Relative.Path"},
    };
    QStringList outside;
    for (const Case& c : cases)
        outside << platform::resolvePath(c.root, c.relative);
    EXPECT_EQ(outside[1], r + "/data/maps/x.ipl");
    EXPECT_EQ(outside[11], r + "/.Hidden/Inner.txt");

    platform::PathBatch batch;
    // The first round checks the listings, the second walks the trusted ones.
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
            SCOPED_TRACE(QString("round %1: %2 + %3").arg(round).arg(cases[i].root, cases[i].relative).toStdString());
            EXPECT_EQ(platform::resolvePath(cases[i].root, cases[i].relative), outside[i]);
        }
    }
}

TEST_F(PathBatchTest, ChangesMadeAfterTheBatchAreSeen)
{
    {
        platform::PathBatch batch;
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(resolve("MODELS\\GTA3.IMG"), root() + "/Models/Gta3.IMG");
            EXPECT_EQ(resolve("DATA\\MAPS\\LATE.IPL"), root() + "/data/maps/LATE.IPL");
            EXPECT_EQ(platform::resolvePath(root() + "/DATA", "MAPS\\X.IPL"), root() + "/data/maps/x.ipl");
        }
    }
    rename("Models", "MODELS");
    rename("data", "Data");
    touch("Data/maps/late.ipl");
    const auto expectChanges = [&] {
        EXPECT_EQ(resolve("models\\gta3.img"), root() + "/MODELS/Gta3.IMG");
        EXPECT_EQ(resolve("DATA\\MAPS\\LATE.IPL"), root() + "/Data/maps/late.ipl");
        EXPECT_EQ(platform::resolvePath(root() + "/DATA", "MAPS\\X.IPL"), root() + "/Data/maps/x.ipl");
    };
    {
        SCOPED_TRACE("a later batch");
        platform::PathBatch batch;
        expectChanges();
        expectChanges();
    }
    SCOPED_TRACE("no batch");
    expectChanges();
}

TEST_F(PathBatchTest, NestedBatchesEndWithTheOutermost)
{
    {
        platform::PathBatch outer;
        {
            platform::PathBatch inner;
            EXPECT_EQ(resolve("DATA\\MAPS\\LATE.IPL"), root() + "/data/maps/LATE.IPL");
        }
        // The outer batch still trusts what the inner one checked, so nothing is looked at
        // again while it lasts.
        touch("data/maps/late.ipl");
        EXPECT_EQ(resolve("DATA\\MAPS\\LATE.IPL"), root() + "/data/maps/LATE.IPL");
    }
    EXPECT_EQ(resolve("DATA\\MAPS\\LATE.IPL"), root() + "/data/maps/late.ipl");
}

TEST_F(PathBatchTest, AnotherThreadIsNotPartOfTheBatch)
{
    platform::PathBatch batch;
    EXPECT_EQ(resolve("DATA\\MAPS\\LATE.IPL"), root() + "/data/maps/LATE.IPL");
    EXPECT_EQ(resolve("kestrel.ini"), root() + "/Kestrel.ini");
    touch("data/maps/late.ipl");
    rename("Kestrel.ini", "KESTREL.INI");
    QString late, ini;
    std::thread([&] {
        late = resolve("DATA\\MAPS\\LATE.IPL");
        ini = resolve("kestrel.ini");
    }).join();
    EXPECT_EQ(late, root() + "/data/maps/late.ipl");
    EXPECT_EQ(ini, root() + "/KESTREL.INI");
}

// Of names that differ only in case, the one chosen is the first the folder's sorted listing
// gives, hidden entries and letters beyond ASCII included, whether the listing is fresh,
// kept or trusted in a batch.
TEST_F(PathBatchTest, CaseTwinsPickTheFirstInSortedOrder)
{
    const QStringList twins[] = {{"b.TXT", "B.txt", "b.txt"},
                                 {".cfg", ".Cfg"},
                                 {QString::fromUtf8("\u00e4rger.dat"), QString::fromUtf8("\u00c4rger.dat")},
                                 {"Sub", "SUB", "sub"}};
    const QStringList asked = {"B.TXT", ".CFG", QString::fromUtf8("\u00c4RGER.DAT"), "sUB"};
    for (const QStringList& names : twins)
        for (const QString& name : names)
            touch("many/" + name);
    QThread::msleep(120);
    const QStringList listed = QDir(m_dir.filePath("many"))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Name);
    for (qsizetype i = 0; i < asked.size(); ++i) {
        QString expected;
        for (const QString& name : listed)
            if (expected.isEmpty() && name.compare(asked[i], Qt::CaseInsensitive) == 0)
                expected = name;
        ASSERT_FALSE(expected.isEmpty()) << asked[i].toStdString();
        SCOPED_TRACE(asked[i].toStdString());
        const QString want = root() + "/many/" + expected;
        EXPECT_EQ(resolve(("MANY/" + asked[i]).toUtf8().constData()), want) << "fresh";
        EXPECT_EQ(resolve(("MANY/" + asked[i]).toUtf8().constData()), want) << "kept";
        platform::PathBatch batch;
        EXPECT_EQ(resolve(("MANY/" + asked[i]).toUtf8().constData()), want) << "batch";
        EXPECT_EQ(resolve(("MANY/" + asked[i]).toUtf8().constData()), want) << "trusted";
    }
}

// Root reads every folder: the check below runs as an ordinary user instead, for its span.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (::geteuid() == 0)
            m_switched = ::seteuid(65534) == 0;
    }
    ~AsOrdinaryUser()
    {
        if (m_switched)
            (void)::seteuid(0);
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    bool m_switched = false;
};

// A folder that may be searched but not listed: a name asked in its exact case is found in it
// without a listing, and the folders below it are matched as usual.
TEST_F(PathBatchTest, FoldersThatCannotBeListedResolveAsOutsideABatch)
{
    touch("locked/Inner/File.txt");
    touch("locked/Other.dat");
    const QString r = root();
    const QByteArray lockedPath = QFile::encodeName(m_dir.filePath("locked"));
    ASSERT_EQ(::chmod(QFile::encodeName(r).constData(), 0755), 0);
    ASSERT_EQ(::chmod(lockedPath.constData(), 0311), 0);
    struct Case {
        QString root;
        QString relative;
        QString expected;
    };
    const Case cases[] = {
        {r, "locked\\Inner\\FILE.TXT", r + "/locked/Inner/File.txt"},
        {r, "LOCKED\\Inner\\file.txt", r + "/locked/Inner/File.txt"},
        {r + "/locked", "Inner\\FILE.TXT", r + "/locked/Inner/File.txt"},
        {"", r + "/locked/Inner/FILE.TXT", r + "/locked/Inner/File.txt"},
        {r, "locked\\Other.dat", r + "/locked/Other.dat"},
        {r, "locked\\INNER\\File.txt", r + "/locked/INNER/File.txt"}, // not findable without a listing
    };
    bool ran = false;
    {
        AsOrdinaryUser user;
        const int fd = ::open(lockedPath.constData(), O_RDONLY | O_DIRECTORY);
        const bool listable = fd >= 0;
        if (fd >= 0)
            ::close(fd);
        const bool searchable = ::access((lockedPath + "/Inner").constData(), F_OK) == 0;
        if (!listable && searchable) {
            ran = true;
            for (const Case& c : cases)
                EXPECT_EQ(platform::resolvePath(c.root, c.relative).toStdString(), c.expected.toStdString()) << "outside a batch";
            platform::PathBatch batch;
            for (int round = 0; round < 2; ++round) {
                for (const Case& c : cases) {
                    SCOPED_TRACE(QString("round %1: %2 + %3").arg(round).arg(c.root, c.relative).toStdString());
                    EXPECT_EQ(platform::resolvePath(c.root, c.relative).toStdString(), c.expected.toStdString());
                }
            }
        }
    }
    ASSERT_EQ(::chmod(lockedPath.constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(r).constData(), 0700), 0);
    if (!ran)
        GTEST_SKIP() << "no user here that may search the folder but not list it";
}

} // namespace
