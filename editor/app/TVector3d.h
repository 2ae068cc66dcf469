#pragma once

// A point in world units, double precision: where the cursor meets the scene.
struct TVector3d {
    double x = 0;
    double y = 0;
    double z = 0;
};
