#pragma once
#include <QDialog>
#include <QString>

class CGameData;
class CTXD;
class CTexView;
class QLabel;
class QTreeWidget;

// Shows one texture dictionary: the list of its textures, the properties of the selected one
// and a preview. The dictionary goes into a store of the window's own, so the installation's
// shared store is untouched.
class TextureView : public QDialog {
    Q_OBJECT
public:
    // `txdName` is the dictionary's file name with its ".txd".
    TextureView(QWidget* parent, CGameData* installation, const QString& txdName);
    ~TextureView() override;

    // The property table of texture `index` of `textures`, as the label shows it.
    static QString propertyTable(const CTXD& textures, int index);
    // "None", "DXT1", "DXT3", "DXT5", or empty for a code no rule knows.
    static QString compressionText(quint16 code);

    CGameData* installation = nullptr; // not owned
    CTexView* preview = nullptr;
    QLabel* properties = nullptr;
    CTXD* store = nullptr; // owned
    QTreeWidget* list = nullptr;

public slots:
    void itemClicked();
};
