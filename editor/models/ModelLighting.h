#pragma once

// Light 0 with colour material, on or off in the current context: models are lit when they are
// drawn without textures or as collision shapes.
void setModelLighting(bool on);
