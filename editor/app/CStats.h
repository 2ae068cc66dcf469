#pragma once
#include <QDialog>

class CGameData;

// "About My System": the OpenGL driver's version, vendor and renderer and whether three
// texture extensions are present, for users who report texture problems. Reports on the
// context that is current when it is built.
class CStats : public QDialog {
    Q_OBJECT
public:
    CStats(QWidget* parent, CGameData* data);

    // The report for the given driver strings and extension answers.
    static QString reportText(const QByteArray& version, const QByteArray& vendor, const QByteArray& renderer,
                              bool bgra, bool paletted, bool s3tc);
};
