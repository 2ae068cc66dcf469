#include "editor/platform/PathResolver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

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

} // namespace
