/*
 * A fixed-size dialog that lists a dictionary's textures beside a preview and a property table.
 * The constructor creates a private texture store, loads the dictionary into it and fills the list
 * from it. Selecting a row runs itemClicked, which looks the name up in the store and passes the
 * GL name and size to the preview. Loading and clearing the store both need a current GL context,
 * which comes from the preview.
 */
#include "TextureView.h"

#include "CTXD.h"
#include "CTexView.h"

#include "editor/data/CGameData.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

TextureView::TextureView(QWidget* parent, CGameData* data, const QString& txdName)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      installation(data)
{
    setMinimumSize(600, 350);
    store = new CTXD(installation->rootFolder, installation->archives);

    auto* title = new QLabel(this);
    title->setGeometry(0, 0, 300, 18);
    title->setText("<font color='dark blue'>Texture Dictionary:  </font><font color='red'>" + txdName + "</font>");

    list = new QTreeWidget(this);
    list->setGeometry(0, 19, 300, 172);
    list->setColumnCount(2);
    list->setHeaderLabels({"ID", "Texture Name"});
    list->setAlternatingRowColors(true);
    // Setting the current row further down can already trigger this slot, so the preview and the
    // property label must exist before the list is filled.
    connect(list, &QTreeWidget::itemSelectionChanged, this, &TextureView::itemClicked);

    properties = new QLabel(this);
    properties->setGeometry(0, 190, 300, 180);

    auto* previewBox = new QWidget(this);
    previewBox->setGeometry(300, 0, 290, 340);
    auto* layout = new QVBoxLayout(previewBox);
    preview = new CTexView(previewBox, store);
    preview->setMinimumSize(290, 320);
    layout->addWidget(preview);

    // The textures are created in the preview's share group, before the window is shown.
    if (preview->makeContextCurrent()) {
        // Without a context the load is left out; the dialog still opens, with an empty list.
        store->loadTXD(txdName);
        preview->loadingDone();
    } else {
        std::fprintf(stderr, "No OpenGL context for the texture preview of %s\n", txdName.toLocal8Bit().constData());
    }

    // Rows follow the store's order: column 0 shows the store index and column 1 the name that
    // itemClicked looks up.
    for (int i = 0; i < store->names.size(); ++i)
        new QTreeWidgetItem(list, {QString::number(i), store->names[i]});
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));

    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(510, 335, 80, 23);
    ok->setToolTip("Close TXD Properties Window");
    ok->setStatusTip("Close TXD Properties Window");
    connect(ok, &QPushButton::clicked, this, &QDialog::close);

    itemClicked();
}

TextureView::~TextureView()
{
    // The store does not make a context current itself, so that has to happen before clear(). The
    // preview is a child widget and is destroyed only after this body, so it can still be used
    // here.
    if (preview->makeContextCurrent()) {
        store->clear();
        preview->loadingDone();
    }
    // The store is not a child object, so Qt will not delete it. This runs even when no context
    // could be had.
    delete store;
}

QString TextureView::compressionText(quint16 code)
{
    switch (code) {
    case 0: return "None";
    case 1:
    case 8: return "DXT1";
    case 3: return "DXT3";
    case 5: return "DXT5";
    // An unknown code leaves the table cell empty.
    default: return QString();
    }
}

// `i` must be a valid store index; it is used on all the per-texture arrays, which have equal
// length.
QString TextureView::propertyTable(const CTXD& t, int i)
{
    return "<table width=100% border=1 cellspacing=0 cellpadding=1><tr><td colspan=2><font color='dark "
           "blue'>Texture Name: </font></td><td colspan=2> <font color='red'>" +
           t.names[i] + "</font></td></tr>" +
           "<tr><td colspan=2><font color='dark blue'>Alpha Name: </font></td><td colspan=2><font color='red'>" +
           t.maskNames[i] + "</font></td></tr>" +
           "<tr><td><font color='dark blue'>Size:</font></td><td><font color='black'>" +
           QString::number(t.widths[i]) + " x " + QString::number(t.heights[i]) + "</font></td>" +
           "<td><font color='dark blue'>Depth:</font></td><td><font color='black'>" + QString::number(t.depths[i]) +
           " bpp</font></td></tr>" + "<tr><td><font color='dark blue'>AlphaFlags:</font></td><td><font color='black'>" +
           QString::number(t.alphaFlags[i]) + "</font></td>" +
           "<td><font color='dark blue'>MipMaps:</font></td><td><font color='black'>" +
           QString::number(t.mipCounts[i]) + "</font></td></tr>" +
           "<tr><td colspan=2><font color='dark blue'>Compression:</font></td><td colspan=2>" +
           compressionText(t.compression[i]) + "</td></tr></table>";
}

void TextureView::itemClicked()
{
    if (!preview->makeContextCurrent())
        return;
    // With an empty list there is no current item, so the label and the preview stay as they are.
    const QTreeWidgetItem* current = list->currentItem();
    if (!current)
        return;
    const QString name = current->text(1);
    // The search goes by name, not by the ID column, so two rows with the same name show the same
    // texture.
    for (int i = 0; i < store->names.size(); ++i) {
        if (store->names[i] != name)
            continue; // every match is shown in turn, so the last duplicate wins
        preview->texture = store->glNames[i];
        preview->width = store->widths[i];
        preview->height = store->heights[i];
        properties->setText(propertyTable(*store, i));
        preview->repaint();
    }
}
