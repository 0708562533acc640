#pragma once

#include "Runtime/Foundation/Math/Vector4.h"

class LightmapSettings;

// Binds one draw's lightmaps: for an index with a colour lightmap, the three lightmap textures (a
// missing second or third map gives the default texture), the tiling and offset, with setMatrix
// also the fixed-function texture matrix, and the lightmap keywords on (directional by the mode);
// otherwise the keywords off. True when lightmaps were bound. Null settings bind none.
bool SetupLightmaps(const LightmapSettings* settings, int lightmapIndex, const Vector4f& tilingOffset, bool setMatrix);
