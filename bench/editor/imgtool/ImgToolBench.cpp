// Listing and sorting a 16,000-entry archive in the archive tool, beside the same rows in the
// toolkit's ordinary item model and view sorted by the view: the ratios are the figures to watch.
#include "editor/data/CGameData.h"
#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"
#include "editor/imgtool/CIMGTool.h"
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int Entries = 16000;

// An installation whose one archive holds 16,000 entries of mixed names, kinds and sizes. The
// directory lives in memory: listing never reads the archive's files.
struct BigInstallation {
    BigInstallation()
        : data("/nonexistent", 3)
    {
        data.archives = new CIMGList;
        auto* img = new CIMG("/nonexistent/models/gta3");
        img->version = 2;
        static const char* const kinds[] = {".dff", ".TXD", ".col", "_stream0.ipl", ".dat"};
        quint32 sector = 10;
        img->entries.reserve(Entries);
        for (int i = 0; i < Entries; ++i) {
            const quint32 size = quint32((i * 7919) % 97 + 1);
            const QString stem = (i % 3 ? "obj" : "Obj") + QString::number((i * 104729) % 100003);
            img->entries.append({sector, size, stem + kinds[i % 5]});
            sector += size;
        }
        data.archives->archives.append(img);
    }
    CGameData data;
};

BigInstallation& installation()
{
    static BigInstallation inst;
    return inst;
}

// The toolkit's ordinary way: one item per cell, sorted by the view's own header handling.
double referenceListAndSort(const QStringList& triples, int column)
{
    QElapsedTimer t;
    t.start();
    QStandardItemModel model(0, 4);
    model.setHorizontalHeaderLabels({"Filename", "Filetype", "Offset", "Size"});
    for (qsizetype i = 0; i + 2 < triples.size(); i += 3) {
        QList<QStandardItem*> row;
        row << new QStandardItem(triples[i]) << new QStandardItem(QStringLiteral("3D Model"))
            << new QStandardItem(triples[i + 1]) << new QStandardItem(triples[i + 2]);
        model.appendRow(row);
    }
    QTreeView view;
    view.setModel(&model);
    view.resizeColumnToContents(0);
    view.sortByColumn(column, Qt::DescendingOrder);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_ListArchive16000(benchmark::State& state)
{
    CIMGTool tool(nullptr, &installation().data, 0);
    double toolMs = 0, referenceMs = 0;
    const QStringList triples = installation().data.archives->archives[0]->getFileList();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        tool.itemClicked(tool.archiveList->topLevelItem(0), 0);
        toolMs += double(t.nsecsElapsed()) / 1e6;
        referenceMs += referenceListAndSort(triples, -1);
    }
    const double n = double(state.iterations());
    state.counters["rows"] = double(tool.entryModel->rows.size());
    state.counters["tool_ms"] = toolMs / n;
    state.counters["reference_ms"] = referenceMs / n;
    state.counters["tool_per_reference"] = toolMs / referenceMs;
}
BENCHMARK(BM_ListArchive16000)->Unit(benchmark::kMillisecond)->UseRealTime();

// List, then sort by the column given, as a header click does.
void BM_ListAndSort16000(benchmark::State& state)
{
    const int column = int(state.range(0));
    CIMGTool tool(nullptr, &installation().data, 0);
    const QStringList triples = installation().data.archives->archives[0]->getFileList();
    double toolMs = 0, referenceMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        tool.itemClicked(tool.archiveList->topLevelItem(0), 0);
        tool.entryModel->sort(column, Qt::DescendingOrder);
        toolMs += double(t.nsecsElapsed()) / 1e6;
        referenceMs += referenceListAndSort(triples, column);
    }
    const double n = double(state.iterations());
    state.counters["tool_ms"] = toolMs / n;
    state.counters["reference_ms"] = referenceMs / n;
    state.counters["tool_per_reference"] = toolMs / referenceMs;
}
BENCHMARK(BM_ListAndSort16000)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // No screen needed: the windows are never shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
