/*
 * Serves the rows of a definition list to Qt's views and sorts them in place. data() reads
 * straight from the public row list, so a change to it reaches the views through a model reset,
 * which setRows(), sort() and refresh() perform. Icons are loaded once from the compiled-in
 * resources and shared by all rows.
 */
#include "CIDEModel.h"

#include <QIcon>
#include <QPixmap>

#include <algorithm>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void initDefinitionIcons()
{
    Q_INIT_RESOURCE(definition_icons);
}

namespace {

// Numbering starts at 1 because column 0 exists but stays empty; ColumnCount includes it.
enum Column { IdColumn = 1, ObjectColumn = 2, TextureColumn = 3, ColumnCount = 4 };

const QIcon& rowIcon(const QString& modelName)
{
    // The comma operator registers the resources before the pixmap is loaded. Being static, each
    // icon is built on the first call, which needs a running GUI application.
    static const QIcon lod = (initDefinitionIcons(), QIcon(QPixmap(QStringLiteral(":/images/lod.png"))));
    static const QIcon plain = (initDefinitionIcons(), QIcon(QPixmap(QStringLiteral(":/images/filenew.png"))));
    return modelName.startsWith(QLatin1String("LOD"), Qt::CaseSensitive) ? lod : plain;
}

// Names compare by their UTF-16 code units, independent of locale: capitals first, and a
// name before every longer name that begins with it.
bool rowLess(const CIDEModelRow& a, const CIDEModelRow& b, int column)
{
    switch (column) {
    case IdColumn:
        return a.id < b.id;
    case ObjectColumn:
        return QString::compare(a.modelName, b.modelName, Qt::CaseSensitive) < 0;
    default:
        return QString::compare(a.textureName, b.textureName, Qt::CaseSensitive) < 0;
    }
}

} // namespace

CIDEModel::CIDEModel(QObject* parent)
    : QAbstractListModel(parent)
{
    initDefinitionIcons();
}

int CIDEModel::rowCount(const QModelIndex&) const
{
    return int(rows.size());
}

int CIDEModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant CIDEModel::data(const QModelIndex& index, int role) const
{
    // Tests the row as well, because rows can shrink through clear() while a view still holds an
    // older index.
    if (!index.isValid() || index.row() < 0 || index.row() >= rows.size())
        return {};
    const CIDEModelRow& row = rows[index.row()];
    if (role == Qt::DecorationRole && index.column() == IdColumn)
        return rowIcon(row.modelName);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case IdColumn:
        return int(row.id);
    case ObjectColumn:
        return row.modelName;
    case TextureColumn:
        return row.textureName;
    default:
        return {};
    }
}

QVariant CIDEModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    // The first click on a column sorts it descending, the next one reverses it.
    if (role == Qt::InitialSortOrderRole && section >= IdColumn && section <= TextureColumn)
        return int(Qt::DescendingOrder);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case IdColumn:
        return QStringLiteral("ID");
    case ObjectColumn:
        return QStringLiteral("Object");
    case TextureColumn:
        return QStringLiteral("Texture");
    default:
        return {};
    }
}

void CIDEModel::sort(int column, Qt::SortOrder order)
{
    beginResetModel();
    if (column >= IdColumn && column <= TextureColumn) {
        std::stable_sort(rows.begin(), rows.end(),
                         [column](const CIDEModelRow& a, const CIDEModelRow& b) { return rowLess(a, b, column); });
        // Reversing the finished order also reverses equal keys: IDs 5a, 3, 5b sort to 3, 5a, 5b
        // and descending to 5b, 5a, 3. An inverted comparison would keep 5a before 5b.
        if (order != Qt::AscendingOrder)
            std::reverse(rows.begin(), rows.end());
    }
    endResetModel();
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void CIDEModel::clear()
{
    rows.clear();
}

void CIDEModel::refresh()
{
    // The pair encloses nothing because the caller has already changed the rows.
    beginResetModel();
    endResetModel();
}

void CIDEModel::setRows(const QList<CIDEModelRow>& newRows)
{
    beginResetModel();
    rows = newRows;
    endResetModel();
}

QModelIndex CIDEModel::scrollTo(int row) const
{
    // createIndex() does no range check, so the caller must pass a row that exists.
    return createIndex(row, IdColumn);
}
