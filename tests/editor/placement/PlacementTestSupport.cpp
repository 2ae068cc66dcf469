/*
 * Builds a loaded sample installation in a temporary folder and puts a shown CIPLTree panel on top
 * of it for the placement tests. Input goes in as mouse events on the viewports of the panel's
 * views, while results are read back through its models, its buttons and the signals recorded in
 * Panel's lists and counters. The panel works on the installation's CGameData through a plain
 * pointer, so the installation must be built before the panel and outlive it; the member order in
 * Panel sees to that.
 */
#include "PlacementTestSupport.h"

#include "editor/data/CIPLFile.h"
#include "editor/placement/CFileTree.h"
#include "editor/placement/CIPLTree.h"
#include "editor/placement/CTree3.h"
#include "editor/placement/CTree4.h"
#include "editor/placement/CTreeItem.h"
#include "tests/fixtures/FeedbackRecorder.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QTreeView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace placementtest {

namespace {

// The position follows from x alone: x = 3 gives (3, 6, 1), so different x values keep placements
// apart.
fixtures::IplPlacement at(qint32 id, const QString& model, double x)
{
    fixtures::IplPlacement p;
    p.objectID = id;
    p.model = model;
    p.x = x;
    p.y = 2 * x;
    p.z = 1;
    return p;
}

} // namespace

void clickHeader(QTreeView* view, int section)
{
    QHeaderView* header = view->header();
    // The middle of the section keeps the click off the resize handles at its edges. The section
    // must be visible, and the position already allows for horizontal scrolling.
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

Installation::Installation()
{
    fixtures::Installation description = fixtures::sampleInstallation(1);
    fixtures::InstallationIPL zooFile;
    zooFile.datPath = "DATA\\MAPS\\ZOO\\ZOO.IPL";
    zooFile.diskPath = "data/maps/zoo/zoo.ipl";
    // The IDs are out of order and sort differently as numbers (9, 10, 12, 123, 3000) and as text
    // (10, 12, 123, 3000, 9). Three names differ only in case.
    zooFile.placements = {at(10, "Zebra", 1), at(9, "apple", 2), at(3000, "zebra", 3), at(123, "ZEBRA", 4),
                          at(12, "tree", 5)};
    description.iplFiles << zooFile;
    // The new line goes right after the HILLS line, which sets the load order. Without a HILLS
    // line, indexOf gives -1 and the insertion lands at the top.
    const int line = int(description.datLines.indexOf("IPL DATA\\MAPS\\HILLS\\HILLS.IPL"));
    description.datLines.insert(line + 1, "IPL " + zooFile.datPath);

    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(dir.isValid());
    QString error;
    EXPECT_TRUE(fixtures::writeInstallation(root(), description, &error)) << error.toStdString();
    data = std::make_unique<CGameData>(root(), description.gameKind);
    fixtures::FeedbackRecorder feedback; // no progress window for the load
    EXPECT_TRUE(data->load());
}

QByteArray Installation::bytes(const QString& relative) const
{
    QFile file(path(relative));
    // A file that cannot be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int Installation::indexOf(const QString& datPath) const
{
    // An exact comparison, case included. The result is a position in the installation's list, not
    // a row of the panel, which may be sorted otherwise; fileRow gives the row.
    for (int i = 0; i < data->iplFiles.size(); ++i)
        if (data->iplFiles[i]->relativePath == datPath)
            return i;
    return -1;
}

Panel::Panel()
    : tree(std::make_unique<CIPLTree>(nullptr, inst.data.get()))
{
    // Connected before the panel is shown, so signals sent while showing are recorded; those sent
    // during its construction are not.
    QObject::connect(tree.get(), &CIPLTree::setContext, [this](int i) { contexts << i; });
    QObject::connect(tree.get(), &CIPLTree::showItem, [this](int id) { shown << id; });
    QObject::connect(tree.get(), &CIPLTree::addItem, [this](int id) { added << id; });
    QObject::connect(tree.get(), &CIPLTree::redraw, [this] { ++redraws; });
    QObject::connect(tree.get(), &CIPLTree::refreshList, [this] { ++refreshes; });
    tree->resize(320, 700);
    tree->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
}

// Defined here because the header only declares CIPLTree, and unique_ptr needs the complete type
// to delete it.
Panel::~Panel() = default;

int Panel::fileRow(const QString& path) const
{
    return int(paths().indexOf(path));
}

void Panel::clickFile(const QString& path)
{
    const int row = fileRow(path);
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_GE(row, 0) << path.toStdString();
    const QModelIndex index = tree->fileModel->index(row, 1);
    // Scrolling comes first, since the rectangle of a row out of sight lies outside the viewport
    // and a click there would miss it.
    tree->fileView->scrollTo(index);
    QTest::mouseClick(tree->fileView->viewport(), Qt::LeftButton, {}, tree->fileView->visualRect(index).center());
}

void Panel::clickItem(int row, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = tree->itemModel->index(row, 2);
    tree->itemView->scrollTo(index);
    QTest::mouseClick(tree->itemView->viewport(), Qt::LeftButton, modifiers, tree->itemView->visualRect(index).center());
}

void Panel::doubleClickItem(int row)
{
    const QModelIndex index = tree->itemModel->index(row, 2);
    tree->itemView->scrollTo(index);
    const QPoint point = tree->itemView->visualRect(index).center();
    // The single click goes first, as with a real mouse, so the row has already been pressed when
    // the double click arrives at the same point.
    QTest::mouseClick(tree->itemView->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(tree->itemView->viewport(), Qt::LeftButton, {}, point);
}

QList<int> Panel::ids() const
{
    QList<int> out;
    // Rows are read in the model's current order, so a sort shows in the result.
    for (int row = 0; row < tree->itemModel->rowCount(); ++row)
        out << tree->itemModel->index(row, 1).data().toInt();
    return out;
}

QStringList Panel::names() const
{
    QStringList out;
    for (int row = 0; row < tree->itemModel->rowCount(); ++row)
        out << tree->itemModel->index(row, 2).data().toString();
    return out;
}

QStringList Panel::paths() const
{
    QStringList out;
    for (int row = 0; row < tree->fileModel->rowCount(); ++row)
        out << tree->fileModel->index(row, 1).data().toString();
    return out;
}

std::array<bool, 6> Panel::buttons() const
{
    return {tree->saveFileButton->isEnabled(),  tree->deleteFileButton->isEnabled(),
            tree->newItemButton->isEnabled(),   tree->editItemButton->isEnabled(),
            tree->copyItemButton->isEnabled(),  tree->deleteItemButton->isEnabled()};
}

void Panel::setButtons(bool on) const
{
    for (QPushButton* b : {tree->saveFileButton, tree->deleteFileButton, tree->newItemButton, tree->editItemButton,
                           tree->copyItemButton, tree->deleteItemButton})
        b->setEnabled(on);
}

bool Panel::red(const QString& path) const
{
    const int row = fileRow(path);
    const QImage redFolder = QImage(":/images/folderred.png").convertToFormat(QImage::Format_ARGB32);
    const QImage shownIcon = tree->fileModel->index(row, 1)
                                 .data(Qt::DecorationRole)
                                 .value<QIcon>()
                                 .pixmap(redFolder.size())
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
    // False means only that the icon is not the red folder, not that it is the plain one.
    return shownIcon == redFolder;
}

void Panel::screenshot(const QString& name) const
{
    // The image format is taken from the suffix of the name, so the name needs one.
    tree->grab().save(QCoreApplication::applicationDirPath() + '/' + name);
}

} // namespace placementtest
