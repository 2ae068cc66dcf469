/*
 * Gives the load and save tests a throwaway installation folder, a log of user notices and one
 * full comparison of loaded data with what was generated. A test writes a fixtures::Installation
 * through Scratch, loads it into a CGameData and hands both to expectLoaded. Scratch owns the
 * folder, so it must outlive whatever still reads from or writes to it.
 */
#pragma once
// Shared by the installation load and save tests.
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIPLFile.h"
#include "tests/fixtures/FeedbackRecorder.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace gamedatatest {

// The temporary folder and its contents are deleted when the object goes out of scope.
class Scratch {
public:
    // The game sits one level below the temporary folder. QTemporaryDir creates only its own
    // folder, so this one does not exist until something is written there.
    QString root() const { return m_dir.path() + "/game"; }
    QString path(const QString& relative) const { return root() + '/' + relative; }
    // Reports the generator's error text itself and also returns the result, so that a caller can
    // stop when there is nothing to load.
    bool write(const fixtures::Installation& inst) const
    {
        QString error;
        const bool ok = fixtures::writeInstallation(root(), inst, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    // A missing file and an empty one both give an empty array. Where the difference matters, a
    // test has to check for existence separately.
    QByteArray bytes(const QString& relative) const
    {
        QFile f(path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};

// Collects what would have been shown to the user, as "title|text", in `list`.
struct NoticeLog : fixtures::FeedbackRecorder {
    // A second name for the inherited notices, not a copy: entries recorded or cleared through one
    // are seen through the other. The reference member also means that a log cannot be assigned to
    // another.
    QStringList& list = notices;
};

// The files, definitions and placements of `data` are those the generator wrote: placements
// numbered from their file's base, each carrying its definition's model name (or its own
// when the object ID has no definition).
inline void expectLoaded(const CGameData& data, const fixtures::Installation& inst)
{
    // The sizes are asserted before the lists are indexed in step. A failed ASSERT returns from
    // this function only, so the calling test runs on unless it checks for a fatal failure.
    ASSERT_EQ(data.ideFiles.size(), inst.ideFiles.size());
    QHash<qint32, QString> models;
    for (qsizetype i = 0; i < inst.ideFiles.size(); ++i) {
        const CIDEFile& file = *data.ideFiles[i];
        const fixtures::InstallationIDE& want = inst.ideFiles[i];
        EXPECT_EQ(file.relativePath, want.datPath);
        ASSERT_EQ(file.definitions.size(), want.definitions.size());
        for (qsizetype d = 0; d < want.definitions.size(); ++d) {
            EXPECT_EQ(file.definitions[d].objectID, want.definitions[d].objectID);
            EXPECT_EQ(file.definitions[d].modelName, want.definitions[d].modelName);
            // Keeps the first name for an ID defined more than once, as lookups in the data model
            // return the first match in file order.
            if (!models.contains(want.definitions[d].objectID))
                models.insert(want.definitions[d].objectID, want.definitions[d].modelName);
        }
    }

    ASSERT_EQ(data.iplFiles.size(), inst.iplFiles.size());
    // The first file starts at 0, and each later one starts 10000 above the nextUniqueID of the
    // file before it.
    qint32 base = 0;
    for (qsizetype i = 0; i < inst.iplFiles.size(); ++i) {
        const CIPLFile& file = *data.iplFiles[i];
        const fixtures::InstallationIPL& want = inst.iplFiles[i];
        SCOPED_TRACE(want.datPath.toStdString());
        // Placement files hold their path with forward slashes, while definition files above keep
        // it as the dat file writes it. The replacement works on a temporary copy and leaves the
        // expected data alone.
        EXPECT_EQ(file.relativePath, QString(want.datPath).replace('\\', '/'));
        // Lists the placements in the order in which they are loaded: those of the text file
        // first, marked -1, then each stream's in turn, marked with the stream's number. Two text
        // placements followed by streams of 1 and 2 give -1, -1, 0, 1, 1. The two vectors must
        // grow together, as they are read with the same index below.
        std::vector<fixtures::IplPlacement> placements = want.placements;
        std::vector<int> streams(placements.size(), -1);
        for (std::size_t n = 0; n < want.streams.size(); ++n) {
            placements.insert(placements.end(), want.streams[n].begin(), want.streams[n].end());
            streams.insert(streams.end(), want.streams[n].size(), int(n));
        }
        EXPECT_EQ(file.uniqueIDBase, base);
        ASSERT_EQ(file.instances.size(), qsizetype(placements.size()));
        for (std::size_t p = 0; p < placements.size(); ++p) {
            const CIPLInstance& got = file.instances[qsizetype(p)];
            EXPECT_EQ(got.uniqueID, base + qint32(p));
            EXPECT_EQ(got.objectID, placements[p].objectID);
            EXPECT_FLOAT_EQ(float(got.x), float(placements[p].x));
            EXPECT_FLOAT_EQ(float(got.y), float(placements[p].y));
            EXPECT_EQ(got.streamNumber, streams[p]);
            EXPECT_EQ(got.modelName, models.value(placements[p].objectID, placements[p].model));
            const CIDEObject* definition = data.definitionOf(got);
            EXPECT_EQ(definition != nullptr, models.contains(placements[p].objectID));
            // Also shows that the ID ranges do not overlap: an ID shared with an earlier file
            // would be found there instead.
            EXPECT_EQ(data.findIPLByUniqueID(got.uniqueID), &file);
        }
        // Has to stay the last step, since the checks above compare with this file's own base.
        base = file.nextUniqueID + 10000;
    }
}

} // namespace gamedatatest
