#pragma once

#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11Surfaces.h"

// The module state behind D3D11Context.h, shared by the back end's own sources.
struct D3D11ModuleState
{
    D3DLibrary* d3d11Module = nullptr;
    D3DLibrary* dxgiModule = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11Device1* device1 = nullptr;
    ID3D11Device2* device2 = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11DeviceContext2* context2 = nullptr;
    IDXGIFactory* factory = nullptr;
    IDXGIFactory2* factory2 = nullptr;
    IDXGIOutput* output = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    IDXGISwapChain1* swapChain1 = nullptr;
    int adapterIndex = 0;
    int outputIndex = 0;
    int syncInterval = 0;
    int swapChainSamples = -1;
    int renderSamples = 1;
    int eyeCount = 1;
    DXGI_FORMAT backBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    bool scaledBackBuffer = false;
    bool intermediateBackBuffer = false;
    D3D11ColorSurface windowColor[2];
    D3D11ColorSurface renderColor[2];
    D3D11DepthSurface depth[2];
    D3D11ColorSurface resolveColor;
};

extern D3D11ModuleState gD3D11;

// Releases every back-buffer surface's objects and puts the records back to their start values.
void ReleaseBackBufferSurfaces();
