#pragma once

// Registers the application's icons and pictures (":/images/...") once; the resources sit in a
// static library, so the program asks for them before its first window.
void loadAppImages();
