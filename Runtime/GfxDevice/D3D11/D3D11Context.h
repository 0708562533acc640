#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"

class GfxDevice;
struct D3D11ColorSurface;
struct D3D11DepthSurface;
struct D3DLibrary;

// The Direct3D 11 back end's platform objects, one set per process: the loaded libraries, the
// device and its immediate context, DXGI's factory and output, the swap chain and the back-buffer
// surfaces per eye. Everything here runs on the thread that holds the real device.

ID3D11Device* GetD3D11Device();
ID3D11Device1* GetD3D11Device1();
ID3D11Device2* GetD3D11Device2();
ID3D11DeviceContext* GetD3D11Context();
ID3D11DeviceContext2* GetD3D11Context2();
IDXGIFactory* GetDXGIFactory();
IDXGIFactory2* GetDXGIFactory2();
IDXGISwapChain* GetSwapChain();
int GetSyncInterval();
int GetEyeCount();
// The feature level the device was made with (0 without a device).
D3D_FEATURE_LEVEL GetD3D11FeatureLevel();

// The feature levels asked for, in order: the forced ones the command line names, then 11.0,
// 10.1 and 10.0. Answers the count (at most 9).
int BuildFeatureLevelList(D3D_FEATURE_LEVEL* levels);

// Loads the libraries and makes the device; on failure everything made is released.
bool InitializeD3D11();
void CleanupD3D11();
void UnloadD3D11Libraries();

// The object's debug name, as the platform's debug layer shows it.
void SetD3D11DebugName(ID3D11DeviceChild* object, const EngineString& name);

// Resolution switch: the swap chain and back buffers for a window and render size. The four out
// values (back-buffer, desktop and depth bytes per pixel, chosen samples) are 4, 4, 4 and 0.
struct D3D11ResolutionRequest
{
    void* window = nullptr;
    int windowWidth = 0, windowHeight = 0;
    int renderWidth = 0, renderHeight = 0;
    int refreshRate = 0;
    bool fullscreen = false;
    bool stereo = false;
    int syncInterval = 0;
    int antiAliasing = -1; // a sample count, or -1 for the quality level's
};
struct D3D11ResolutionAnswer
{
    int backBufferBytesPerPixel = 0, desktopBytesPerPixel = 0, depthBytesPerPixel = 0, chosenSamples = 0;
};
bool SetResolutionD3D11(GfxDevice& device, const D3D11ResolutionRequest& request, D3D11ResolutionAnswer* answer);
void ResizeD3D11SwapChain(GfxDevice& device, void* window, int width, int height);

void CreateBackBufferViews(GfxDevice& device);
void ReleaseBackBufferViews();
void SetBackBufferAsRenderTarget(GfxDevice& device, int eye);

// The surface rendering targets for an eye; the surface presented (the swap chain's when rendering
// goes into an intermediate buffer); the single-sample surface a multi-sampled render surface is
// resolved into.
D3D11ColorSurface* GetBackBufferSurface(int eye);
D3D11ColorSurface* GetPresentSurface(int eye);
D3D11ColorSurface* GetResolveTarget(int eye);
D3D11DepthSurface* GetBackBufferDepthSurfaceD3D11(int eye);
bool IsBackBufferScaled();
bool IsBackBufferIntermediate();

// Where the current quality level's anti-aliasing comes from (the player fills it; 0 without).
typedef int (*D3D11QualityAntiAliasingQuery)();
void SetD3D11QualityAntiAliasingQuery(D3D11QualityAntiAliasingQuery query);
