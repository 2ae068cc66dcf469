// Writes the seed corpora of the fuzz targets, made by the fixture generators, so that every
// target starts from files that reach its records: make-fuzz-seeds <folder> writes one folder
// per target.
#include "tests/fixtures/IDEGenerator.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "tests/fixtures/InstallationGenerator.h"
#include "tests/fixtures/IplFixtures.h"
#include "tests/fixtures/TXDBuilder.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Succeeds only if the folder exists or can be made, the file opens and write takes the full byte
// count. Truncate clears an older file, so a shorter seed leaves no stale tail from an earlier
// run.
bool put(const QString& folder, const QString& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile f(folder + '/' + name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Values depend on the index alone, so repeated runs give the same records: record 2 is id 1002,
// model2, at x 21, y -2, z 3.
std::vector<fixtures::IplPlacement> placements(int n)
{
    std::vector<fixtures::IplPlacement> out;
    for (int i = 0; i < n; ++i) {
        fixtures::IplPlacement p;
        p.objectID = 1000 + i;
        p.model = QString("model%1").arg(i);
        p.x = i * 10.5;
        p.y = -i;
        p.z = 3;
        // Record 2 alone gets 0 and the rest -1, so lists of three or four hold one such record
        // and a list of two holds none.
        p.lod = i == 2 ? 0 : -1;
        out.push_back(p);
    }
    return out;
}

// The archive-editing target's input: a byte of operations (all on here), the .img's length
// (32 bits), the .img and the .dir.
QByteArray archiveInput(const fixtures::ImgArchiveBuilder& b)
{
    const QByteArray img = b.imgBytes();
    QByteArray out(1, char(0xFF));
    // Low byte first: a length of 4096 (0x1000) becomes 00 10 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(char((quint32(img.size()) >> (8 * i)) & 0xFF));
    // The .dir needs no length of its own, as it takes all that is left after the .img.
    return out + img + b.dirBytes();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The &= below does not short-circuit: after a failed write the remaining files are still
    // attempted, and one failure is enough for exit code 1.
    bool ok = true;

    for (int kind = 1; kind <= 3; ++kind) {
        ok &= put(out + "/ipl", QString("text%1.ipl").arg(kind), fixtures::iplFile(kind, placements(4)));
        // The fourth value runs 1, 1, 2, 3 and the list at the end holds one number fewer each
        // time: none, none, {60}, {100, 30}.
        QVector<fixtures::IDEDefinition> defs{{1000, "crate", "boxes", 1, 100, 4},
                                              {1001, "lamp", "street", 1, 150, 0, 20, 6},
                                              {1002, "bridge", "bridges", 2, 300, 0, 0, 0, {60}},
                                              {1003, "tower", "towers", 3, 299, 128, 0, 0, {100, 30}}};
        ok &= put(out + "/ide", QString("defs%1.ide").arg(kind),
                  fixtures::makeIDE(kind, defs, {{1000, 1, 2, 3, 255, 128, 0, 2, 5}}));
        const fixtures::Installation inst = fixtures::sampleInstallation(kind);
        // The first byte is the kind as a raw number from 1 to 3, not a digit. join puts CRLF only
        // between lines, so the last line gets its own here.
        ok &= put(out + "/dat", QString("dat%1").arg(kind),
                  QByteArray(1, char(kind)) + inst.datLines.join("\r\n").toLatin1() + "\r\n");
    }
    ok &= put(out + "/ipl", "stream.ipl", fixtures::iplStream(placements(3)));

    fixtures::TXDBuilder txd;
    txd.add(fixtures::paletteTexture("pal8", 8, 8, 2, 1)).add(fixtures::paletteTexture("pal8a", 4, 4, 1, 2, true));
    ok &= put(out + "/txd", "palette.txd", txd.build());
    fixtures::TXDBuilder mixed;
    mixed.add(fixtures::rgbaTexture("rgba", 4, 4, 1)).add(fixtures::dxt1Texture("dxt1", 8, 8, 1));
    ok &= put(out + "/txd", "mixed.txd", mixed.build());

    // Archives with a placement text file's binary streams and a few plain entries.
    for (int version = 1; version <= 2; ++version) {
        fixtures::ImgArchiveBuilder b(version);
        // The two streams share a stem, differ in their number and are kept apart by another
        // entry, so they are not neighbours in the archive.
        b.add("fuzz_stream0.ipl", fixtures::iplStream(placements(3)))
            .add("crate.dff", QByteArray(3000, 'c'))
            .add("fuzz_stream1.ipl", fixtures::iplStream(placements(2), 80, 8))
            .add("boxes.txd", QByteArray(10, 't'));
        ok &= put(out + "/imgedit", QString("archive%1").arg(version), archiveInput(b));
    }

    // The editor's own lists: installations and camera bookmarks, with CRLF and LF line ends.
    const QByteArray installs = "<Installs>\r\n"
                                "<Loc ID=0>C:\\Games\\San Andreas</Loc><Name ID=0>San Andreas</Name>\r\n"
                                "<Loc ID=1>/home/me/vc</Loc><Name ID=1>Vice City</Name>\r\n"
                                "<Loc ID=2>/home/me/gta3</Loc><Name ID=2>III</Name>\r\n"
                                "<Default>1</Default>";
    ok &= put(out + "/installations", "three", installs);
    // Ids run 21, 18 and so on down to 0: eight entries in falling order with gaps of three. The
    // default, 12, is one of them.
    QByteArray many = "<Installs>\n";
    for (int id = 21; id >= 0; id -= 3)
        many += "<Loc ID=" + QByteArray::number(id) + ">/g/" + QByteArray::number(id) + "</Loc><Name ID="
                + QByteArray::number(id) + ">game " + QByteArray::number(id) + "</Name>\n";
    ok &= put(out + "/installations", "unordered", many + "</Installs>\n<Default>12</Default>\n");
    // No entries at all, with -1 as the default.
    ok &= put(out + "/installations", "empty", "<Installs>\r\n<Default>-1</Default>");

    // The second location mixes a negative fraction, an exponent and zeros, so number parsing
    // meets more than plain integers.
    const QByteArray bookmarks = "<bookmark id=0>Harbour</bookmark><location id=0>10:20:5:2:90:-30:0</location>\r\n"
                                 "<bookmark id=1>Hills</bookmark><location id=1>-1234.5:1e+03:0.5:0:359.9:0:45"
                                 "</location>\r\n";
    ok &= put(out + "/bookmarks", "two", bookmarks);
    // Id 2 comes before id 1, and id 1 has three numbers where the others have seven.
    ok &= put(out + "/bookmarks", "gap",
              "<bookmark id=0>a</bookmark><location id=0>1:2:3:4:5:6:7</location>\n"
              "<bookmark id=2>c</bookmark><location id=2>1:2:3:4:5:6:7</location>\n"
              "<bookmark id=1>short</bookmark><location id=1>1:2:3</location>\n");

    if (!ok) {
        std::fprintf(stderr, "make-fuzz-seeds: could not write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
