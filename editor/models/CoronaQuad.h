#pragma once

// Emits one textured corona square of half-width `size` in the x-z plane, centred on the current origin.
// The caller sets colour, texture, blending and depth writes around it.
void drawCoronaQuad(float size);
