#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

struct GraphicsCaps;

// Fills the capability record from the adapter, the feature level and a few device queries, and
// prints the "Direct3D:" report. Called once per device creation, before the device object.
void FillD3D11Caps(GraphicsCaps& caps);

// The feature-level index: 0 for 9.1 (and unknown levels) up to 5 for 11.0.
int D3D11FeatureLevelIndex(unsigned featureLevel);
// The vendor's name for a PCI vendor ID ("Unknown (ID=<hex>)" when not listed).
EngineString D3D11VendorName(unsigned vendorID);
// Below 10.0 on an "Adreno 3" part: the shader loader avoids what those drivers get wrong.
bool IsD3D11Adreno3xxLevel9();
