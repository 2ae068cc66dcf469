/*
 * Checks how text files become lines and turn back into bytes. The round trip goes from a raw file
 * through readTextFile and writeTextFile to a second file, and needs the line end, the final
 * newline and odd bytes to survive. The other tests call parseText, serializeText and splitFields
 * directly, without a file, or read a missing one.
 */
#include "editor/platform/TextFile.h"

#include "editor/platform/SafeFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray bytesOf(const char* s, std::size_t n) { return QByteArray(s, qsizetype(n)); }
// Takes a string literal only: sizeof counts its NUL bytes and the terminator, which the -1 drops.
// With a pointer it would give the size of the pointer.
#define BYTES(s) bytesOf(s, sizeof(s) - 1)

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // Differs from an empty result, so the "empty" case cannot pass when the output file was never
    // created.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Reading a file and writing it back unchanged gives the same bytes.
TEST(TextFile, RoundTripsByteForByte)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* lineEnd;
        // A final newline ends the last line and does not start another: "\r\n\r\n" is 2 lines,
        // and "inst\r\nend" is 2 as well.
        int lines;
    };
    // One stray line end must not change the file's own: "a\nb\r\nc\n" is reported as "\n", yet
    // its CR has to come back in the output.
    const Case cases[] = {
        {"crlf_latin1", BYTES("objs\r\n1, caf\xE9, \xFF\xA0\x80\r\nend\r\n"), "\r\n", 3},
        {"lf_no_final_newline", BYTES("inst\n1, a\nend"), "\n", 3},
        {"crlf_no_final_newline", BYTES("inst\r\nend"), "\r\n", 2},
        {"empty", QByteArray(), "\r\n", 0},
        {"blank_lines", BYTES("\r\n\r\n"), "\r\n", 2},
        {"lf_file_with_stray_cr", BYTES("a\nb\r\nc\n"), "\n", 3},
        {"cr_inside_line_and_nul", BYTES("a\rb\0c\r\nd\r\n"), "\r\n", 2},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = dir.filePath(QString(c.name) + ".in");
        const QString out = dir.filePath(QString(c.name) + ".out");
        {
            // The inner block closes the file, which flushes it before readTextFile opens it.
            QFile f(in);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        platform::TextFile text;
        ASSERT_TRUE(platform::readTextFile(in, text));
        EXPECT_EQ(text.lineEnd, c.lineEnd);
        EXPECT_EQ(text.lines.size(), c.lines);
        ASSERT_TRUE(platform::writeTextFile(out, text));
        EXPECT_EQ(fileBytes(out), c.bytes);
    }
}

TEST(TextFile, ReadsLatin1AndWritesNewFilesWithCrlf)
{
    const platform::TextFile text = platform::parseText(BYTES("caf\xE9\r\n"));
    ASSERT_EQ(text.lines.size(), 1);
    EXPECT_EQ(text.lines[0], QString::fromUtf8("caf\xC3\xA9"));

    // A TextFile that was not read from a file is written with CRLF, also after its last line. The
    // character that takes two bytes in UTF-8, C3 A9, comes out as the single Latin-1 byte E9.
    platform::TextFile fresh;
    fresh.lines << "inst" << QString::fromUtf8("\xC3\xA9nd");
    EXPECT_EQ(platform::serializeText(fresh), BYTES("inst\r\n\xE9nd\r\n"));
}

TEST(TextFile, SplitFieldsGivesWhatSplitGives)
{
    const char* lines[] = {"", ",", "a", "a,b", ",a,,b,", " 1, box ,\t2 ", ",,,"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const QString text = QString::fromLatin1(line);
        // The leftover entry shows that splitFields replaces the list's contents. The views point
        // into text, which must therefore outlive them.
        QList<QStringView> fields{u"left over"};
        platform::splitFields(text, u',', fields);
        QStringList got;
        for (QStringView f : fields)
            got << f.toString();
        // Empty fields count: ",a,,b," gives five, and an empty line gives one empty field.
        EXPECT_EQ(got, text.split(','));
    }
}

TEST(TextFile, MissingFileIsAnError)
{
    QTemporaryDir dir;
    platform::TextFile text;
    QString error;
    EXPECT_FALSE(platform::readTextFile(dir.filePath("none.ipl"), text, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
