#pragma once
#include <QList>
#include <QString>

// Looks for the three games' dat files in a folder, in the order San Andreas, GTA III,
// Vice City. The chooser and the wizard both show the last one found.
class GameFolderProbe {
public:
    bool folderExists = false;
    // Game kinds found (3 San Andreas, 1 GTA III, 2 Vice City), in the order tested.
    QList<int> found;

    static GameFolderProbe probe(const QString& location);
    // "<font color='dark blue'>San Andreas Found!</font>" and the others.
    static QString foundText(int gameKind);
};
