#pragma once
#include "editor/archive/CIMG.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A scratch folder per test and small helpers over it.
class ImgTest : public ::testing::Test {
protected:
    QString at(const QString& relative) const { return m_dir.path() + "/" + relative; }

    QString writeArchive(const fixtures::ImgArchiveBuilder& b, const QString& name = "test")
    {
        const QString base = at(name);
        EXPECT_TRUE(b.write(base));
        return base;
    }

    static QByteArray readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void writeAll(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Bytes of `n` filled with a pattern that differs per seed, so misplaced data shows.
    static QByteArray pattern(int n, int seed)
    {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char((i * 7 + seed * 31 + 1) & 0xFF);
        return b;
    }

    QTemporaryDir m_dir;
};
