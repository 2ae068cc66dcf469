#pragma once
#include <QtGlobal>

// One 2dfx light entry of an IDE file.
struct CIDE2DFX
{
    qint32 objectID = 0; // the definition whose light this is
    float x = 0, y = 0, z = 0;
    quint8 red = 0, green = 0, blue = 0;
    float size = 0;      // half the side of the light's square
    quint8 flashType = 0;

    // Whether a light of this flash type shows at `hour`.
    bool showsAt(int hour) const;
    // Draws the light as a glowing square when it shows at `hour`; false when it does not.
    bool draw(unsigned int texture, int hour) const;
};
