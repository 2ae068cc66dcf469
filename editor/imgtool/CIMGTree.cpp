/*
 * Presents archive entries to Qt's views as a four-column table, drawn from a list of rows that
 * hold display text. Icons and colours follow from the entry's name, while sorting by type uses
 * the type text. Sorting rearranges the list itself and then resets the model, so row numbers and
 * indexes taken before a sort no longer point at the same entries.
 */
#include "CIMGTree.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// The values index the tables in iconOf(), so a new kind goes before KindCount and needs its path
// at the same position.
enum FileKind { Model, Textures, Collision, Placement, Other, KindCount };

// Decided by what the name contains, first match in this order; the type text plays no part.
FileKind kindOf(const QString& name)
{
    // Lower-cased first, so "CAR.DFF" is a model too. A name such as "car.dff.txd" also counts as
    // a model, since ".dff" is tested first.
    const QString lower = name.toLower();
    if (lower.indexOf(QLatin1String(".dff")) != -1)
        return Model;
    if (lower.indexOf(QLatin1String(".txd")) != -1)
        return Textures;
    if (lower.indexOf(QLatin1String(".col")) != -1)
        return Collision;
    if (lower.indexOf(QLatin1String(".ipl")) != -1)
        return Placement;
    return Other;
}

// Made the first time a row of the kind asks, then shared by every row and model.
const QIcon& iconOf(FileKind kind)
{
    static const char* const paths[KindCount] = {":/images/dff.png", ":/images/txd.png", ":/images/col.png",
                                                 ":/images/ipl.png", ":/images/filenew.png"};
    static QIcon* icons[KindCount] = {};
    // QPixmap needs a running GUI application, so the icons cannot be built during static
    // initialisation. Once made they are kept and never deleted.
    if (!icons[kind])
        icons[kind] = new QIcon(QPixmap(QString::fromLatin1(paths[kind])));
    return *icons[kind];
}

QVariant colourOf(FileKind kind)
{
    switch (kind) {
    case Model:
        return QColor(0, 0, 151);
    case Textures:
        return QColor(0, 151, 0);
    case Collision:
    case Placement:
        return QColor(151, 0, 0);
    default:
        // An invalid value leaves the text in the view's own colour.
        return QVariant();
    }
}

int typeRank(const QString& type)
{
    static const QStringList order = {"3D Model", "Texture Dictionary", "Collision File", "Binary IPL File"};
    const int i = int(order.indexOf(type));
    // Types outside the list share rank 4 and so sort after the four known ones.
    return i < 0 ? 4 : i;
}

} // namespace

CIMGTree::CIMGTree(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CIMGTree::rowCount(const QModelIndex&) const
{
    return int(rows.size());
}

int CIMGTree::columnCount(const QModelIndex&) const
{
    return 4;
}

QVariant CIMGTree::data(const QModelIndex& index, int role) const
{
    // Refuses indexes of another model and rows past the end, which an index kept from before the
    // list shrank may have.
    if (index.row() < 0 || index.column() < 0 || index.model() != this || index.row() >= rows.size())
        return QVariant();
    const CIMGTreeRow& row = rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::StatusTipRole:
        switch (column) {
        case 0:
            return row.name;
        case 1:
            return row.type;
        case 2:
            return row.offset;
        case 3:
            return row.size;
        }
        return QVariant();
    case Qt::DecorationRole:
        if (column == 0)
            return iconOf(kindOf(row.name));
        return QVariant();
    case Qt::ForegroundRole:
        if (column < 4)
            return colourOf(kindOf(row.name));
        return QVariant();
    case Qt::SizeHintRole:
        if (column == 0)
            return QSize(150, 20);
        if (column == 2 || column == 3)
            return QSize(60, 20);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant CIMGTree::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::SizeHintRole)
        return QSize(200, 20);
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        static const char* const titles[] = {"Filename", "Filetype", "Offset", "Size"};
        if (section >= 0 && section < 4)
            return QString::fromLatin1(titles[section]);
    }
    // The header turns to this order when a column is first clicked, so a first click sorts
    // descending and each further click on it flips the order.
    if (role == Qt::InitialSortOrderRole && section >= 0 && section < 4)
        return int(Qt::DescendingOrder);
    return QVariant();
}

// Sorts row numbers rather than rows, then builds the new list from them. A column without a key
// keeps the present order, which a descending sort still reverses.
void CIMGTree::sort(int column, Qt::SortOrder order)
{
    const qsizetype n = rows.size();
    std::vector<int> position(static_cast<size_t>(n));
    std::iota(position.begin(), position.end(), 0);

    // Each key is worked out once and stays at its row's old position while the numbers move.
    // Sizes "30k", "4k" and "12k" give keys 30, 4 and 12, and the positions become 1, 2, 0;
    // compared as text, "12k" would come before "4k".
    auto ordered = [&](auto key) {
        using Key = decltype(key(rows.first()));
        std::vector<Key> keys;
        keys.reserve(size_t(n));
        for (const CIMGTreeRow& row : std::as_const(rows))
            keys.push_back(key(row));
        std::stable_sort(position.begin(), position.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    };
    if (n > 0) {
        switch (column) {
        case 0:
            // Plain UTF-16 comparison, case-sensitive: B.dff comes before a.dff.
            ordered([](const CIMGTreeRow& r) { return r.name; });
            break;
        case 1:
            ordered([](const CIMGTreeRow& r) { return typeRank(r.type); });
            break;
        case 2:
            // An offset past what a signed 32-bit number holds counts as 0.
            ordered([](const CIMGTreeRow& r) { return r.offset.toInt(nullptr, 16); });
            break;
        case 3:
            ordered([](const CIMGTreeRow& r) { return QString(r.size).remove('k').toInt(nullptr, 10); });
            break;
        default:
            break;
        }
    }

    QList<CIMGTreeRow> sorted;
    sorted.reserve(n);
    for (int p : position)
        sorted.append(rows.at(p));
    // Reversing the whole list also turns round rows with equal keys, so ties come out opposite to
    // their earlier order.
    if (order != Qt::AscendingOrder)
        std::reverse(sorted.begin(), sorted.end());
    rows = std::move(sorted);

    // Announced only once the rows stand in their new order; views drop selection and current.
    beginResetModel();
    endResetModel();
    emit layoutChanged();
}

// Emits nothing itself. Views learn of the change from a later reset such as the one in sort(),
// which also runs with no rows.
void CIMGTree::clear()
{
    rows.clear();
}

// Ignores the given range and reports all cells as changed. An empty list is skipped because it
// has no valid corner indexes.
void CIMGTree::refresh(const QModelIndex&, const QModelIndex&)
{
    if (!rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(rows.size()) - 1, 3));
}

// Only builds an index for the view to use; nothing scrolls here. createIndex() does not check the
// row, so the caller must pass one that exists.
QModelIndex CIMGTree::scrollTo(int row)
{
    return createIndex(row, 0);
}
