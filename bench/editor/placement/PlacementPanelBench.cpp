// Listing an IPL file of 50,000 placements in the placement panel (the refill a click on its
// file row runs), beside the same rows in the toolkit's ordinary item model and view: the
// ratio is the figure to watch.
#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"
#include "editor/placement/CFileTree.h"
#include "editor/placement/CIPLTree.h"
#include "editor/placement/CTree3.h"
#include "editor/placement/CTree4.h"
#include "editor/placement/CTreeItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>

namespace {

constexpr int Placements = 50000;

// One file of 50,000 placements, held in memory: nothing is read from disk.
struct BigInstallation {
    BigInstallation()
        : data("/nonexistent", 3)
    {
        auto* file = new CIPLFile("/nonexistent", "DATA/MAPS/BIG/BIG.IPL", nullptr, 3);
        file->instances.reserve(Placements);
        for (int i = 0; i < Placements; ++i) {
            CIPLInstance p;
            p.uniqueID = i;
            p.objectID = (i * 7919) % 20000;
            p.modelName = (i % 3 ? "obj" : "Obj") + QString::number((qint64(i) * 104729) % 100003);
            file->instances.append(p);
        }
        data.iplFiles.append(file);
    }
    CGameData data;
};

BigInstallation& installation()
{
    static BigInstallation inst;
    return inst;
}

// The toolkit's ordinary way: one item per cell in a standard model, shown in a tree view.
double referenceList(QTreeView& view, const CIPLFile& file)
{
    QElapsedTimer t;
    t.start();
    static const QIcon icon(QStringLiteral(":/images/filenew.png"));
    auto* model = new QStandardItemModel(0, 2, &view);
    model->setHorizontalHeaderLabels({QStringLiteral("ID:"), QStringLiteral("Object Name:")});
    for (const CIPLInstance& p : file.instances) {
        auto* id = new QStandardItem(icon, QString::number(p.objectID));
        model->appendRow({id, new QStandardItem(p.modelName)});
    }
    QAbstractItemModel* old = view.model();
    view.setModel(model);
    delete old;
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_RefillPlacementList50000(benchmark::State& state)
{
    CIPLTree panel(nullptr, &installation().data);
    panel.resize(320, 800);
    panel.show();
    panel.fileView->setCurrentIndex(panel.fileModel->index(0, 1));
    QTreeView reference;
    reference.setUniformRowHeights(true);
    reference.resize(320, 400);
    reference.show();
    QCoreApplication::processEvents();
    double panelMs = 0, referenceMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        panel.iplSelected();
        QCoreApplication::processEvents();
        panelMs += double(t.nsecsElapsed()) / 1e6;
        referenceMs += referenceList(reference, *installation().data.iplFiles[0]);
    }
    const double n = double(state.iterations());
    state.counters["rows"] = double(panel.itemModel->rows.size());
    state.counters["panel_ms"] = panelMs / n;
    state.counters["reference_ms"] = referenceMs / n;
    state.counters["panel_per_reference"] = panelMs / referenceMs;
}
BENCHMARK(BM_RefillPlacementList50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A header click on "Object Name:" after the refill.
void BM_SortPlacementList50000(benchmark::State& state)
{
    CIPLTree panel(nullptr, &installation().data);
    panel.show();
    panel.fileView->setCurrentIndex(panel.fileModel->index(0, 1));
    panel.iplSelected();
    Qt::SortOrder order = Qt::DescendingOrder;
    for (auto _ : state) {
        panel.itemModel->sort(2, order);
        QCoreApplication::processEvents();
        order = order == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
}
BENCHMARK(BM_SortPlacementList50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // No screen needed: the windows are drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
