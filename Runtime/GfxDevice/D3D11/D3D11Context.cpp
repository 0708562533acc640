/*
 * Opens Direct3D 11 and DXGI and keeps the modules, device, context and factory in one global
 * state that the getters read. InitializeD3D11 loads the libraries, looks for an adapter, creates
 * the device and then asks for the newer interfaces, which stay null where the runtime lacks them.
 * If a required step fails, what was made is released and the libraries are unloaded. CleanupD3D11
 * releases the objects but leaves the libraries loaded, so UnloadD3D11Libraries has to come after
 * it.
 */
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/D3D11/D3D11ContextState.h"
#include "Runtime/GfxDevice/D3DLibraryLoader.h"

D3D11ModuleState gD3D11;

template <class T>
static void ReleaseAndClear(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// This and the getters below lend the pointer without adding a reference, so callers must not
// release it. It is null before initialization and after cleanup.
ID3D11Device* GetD3D11Device()
{
    return gD3D11.device;
}
ID3D11Device1* GetD3D11Device1()
{
    return gD3D11.device1;
}
ID3D11Device2* GetD3D11Device2()
{
    return gD3D11.device2;
}
ID3D11DeviceContext* GetD3D11Context()
{
    return gD3D11.context;
}
ID3D11DeviceContext2* GetD3D11Context2()
{
    return gD3D11.context2;
}
IDXGIFactory* GetDXGIFactory()
{
    return gD3D11.factory;
}
IDXGIFactory2* GetDXGIFactory2()
{
    return gD3D11.factory2;
}
IDXGISwapChain* GetSwapChain()
{
    return gD3D11.swapChain;
}
int GetSyncInterval()
{
    return gD3D11.syncInterval;
}
int GetEyeCount()
{
    return gD3D11.eyeCount;
}
D3D_FEATURE_LEVEL GetD3D11FeatureLevel()
{
    // Without a device the answer is 0, below every real level, so a caller's minimum-level test
    // fails by itself.
    return gD3D11.device != nullptr ? gD3D11.device->GetFeatureLevel() : 0;
}

void SetD3D11DebugName(ID3D11DeviceChild* object, const EngineString& name)
{
    // Accepting null lets callers name an object without checking first whether its creation
    // succeeded.
    if (object != nullptr)
        object->SetPrivateData(WKPDID_D3DDebugObjectName, std::uint32_t(name.size()), name.c_str());
}

// Direct3D tries the levels in list order, so forced ones come first and the standard three remain
// as a fallback. The array needs room for the forced count plus three; the nine entries in
// InitializeD3D11 leave six for forced levels.
int BuildFeatureLevelList(D3D_FEATURE_LEVEL* levels)
{
    const FeatureLevelOptions& forced = GetPlayerCommandLineValues().featureLevels;
    int count = 0;
    for (int i = 0; i < forced.featureLevelCount; ++i)
        levels[count++] = D3D_FEATURE_LEVEL(forced.featureLevels[i]);
    levels[count++] = D3D_FEATURE_LEVEL_11_0;
    levels[count++] = D3D_FEATURE_LEVEL_10_1;
    levels[count++] = D3D_FEATURE_LEVEL_10_0;
    return count;
}

// The adapter at index (a reference for the caller), or null; makes the factory on the way.
static IDXGIAdapter* FindDXGIAdapter(int index)
{
    gD3D11.dxgiModule = D3DLoadLibrary("dxgi.dll");
    if (gD3D11.dxgiModule == nullptr)
        return nullptr;
    auto createFactory =
        reinterpret_cast<CreateDXGIFactoryFunction>(D3DGetProcAddress(gD3D11.dxgiModule, "CreateDXGIFactory"));
    if (createFactory == nullptr)
        return nullptr;
    void* factory = nullptr;
    if (FAILED(createFactory(kIID_IDXGIFactory, &factory)) || factory == nullptr)
        return nullptr;
    gD3D11.factory = static_cast<IDXGIFactory*>(factory);
    IDXGIAdapter* adapter = nullptr;
    // Enumeration fails past the last adapter, which ends the loop. Each adapter passed over is
    // released, as EnumAdapters returns a reference.
    for (int i = 0; SUCCEEDED(gD3D11.factory->EnumAdapters(std::uint32_t(i), &adapter)); ++i)
    {
        if (i == index)
            return adapter;
        ReleaseAndClear(adapter);
    }
    return nullptr;
}

// Output 0 is the swap chain's default: no explicit output.
static IDXGIOutput* FindDXGIOutput(int index, IDXGIAdapter* adapter)
{
    if (index == 0)
        return nullptr;
    IDXGIOutput* output = nullptr;
    // An index beyond the last output ends in null, the same answer as index 0.
    for (int i = 0; SUCCEEDED(adapter->EnumOutputs(std::uint32_t(i), &output)); ++i)
    {
        if (i == index)
            return output;
        ReleaseAndClear(output);
    }
    return nullptr;
}

// Fits any stage of a partly finished initialization, because members not yet made are null and
// are skipped.
static void ReleaseCreatedObjects()
{
    ReleaseAndClear(gD3D11.output);
    ReleaseAndClear(gD3D11.factory);
    ReleaseAndClear(gD3D11.factory2);
    ReleaseAndClear(gD3D11.device2);
    ReleaseAndClear(gD3D11.device1);
    ReleaseAndClear(gD3D11.device);
    ReleaseAndClear(gD3D11.context);
    ReleaseAndClear(gD3D11.context2);
}

static bool FailInitialization()
{
    // The objects' code lives in the libraries, so they must be released before the unload.
    ReleaseCreatedObjects();
    UnloadD3D11Libraries();
    return false;
}

// On success the caller owns the added reference. A null object gives null, so queries can be
// chained without checks.
template <class T>
static T* Query(ID3DUnknown* object, D3DInterfaceId id)
{
    void* answer = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(id, &answer)))
        return nullptr;
    return static_cast<T*>(answer);
}

// A device made without DXGI's library reaches the factory through its adapter.
static IDXGIFactory* FactoryFromDevice()
{
    IDXGIDevice* dxgiDevice = Query<IDXGIDevice>(gD3D11.device, kIID_IDXGIDevice);
    if (dxgiDevice == nullptr)
        return nullptr;
    void* adapter = nullptr;
    void* factory = nullptr;
    if (SUCCEEDED(dxgiDevice->GetParent(kIID_IDXGIAdapter, &adapter)) && adapter != nullptr)
    {
        static_cast<IDXGIAdapter*>(adapter)->GetParent(kIID_IDXGIFactory, &factory);
        // The adapter and the DXGI device are only steps on the way; the factory reference is the
        // one handed to the caller.
        static_cast<IDXGIAdapter*>(adapter)->Release();
    }
    dxgiDevice->Release();
    return static_cast<IDXGIFactory*>(factory);
}

bool InitializeD3D11()
{
    D3D_FEATURE_LEVEL levels[9];
    const int levelCount = BuildFeatureLevelList(levels);

    gD3D11.d3d11Module = D3DLoadLibrary("d3d11.dll");
    if (gD3D11.d3d11Module == nullptr)
    {
        PrintConsole("d3d11: no D3D11 installed\n");
        return FailInitialization();
    }
    auto createDevice =
        reinterpret_cast<D3D11CreateDeviceFunction>(D3DGetProcAddress(gD3D11.d3d11Module, "D3D11CreateDevice"));
    if (createDevice == nullptr)
    {
        PrintConsole("d3d11: D3D11CreateDevice not found\n");
        return FailInitialization();
    }
    const std::uint32_t flags = GetPlayerCommandLineValues().featureLevels.singleThreadedDevice ? D3D11_CREATE_DEVICE_SINGLETHREADED : 0;
    // The first adapter always; -adapter picks its full-screen output.
    gD3D11.adapterIndex = 0;
    gD3D11.outputIndex = GetPlayerCommandLineValues().d3d11AdapterIndex;

    IDXGIAdapter* adapter = FindDXGIAdapter(gD3D11.adapterIndex);
    if (adapter != nullptr)
        gD3D11.output = FindDXGIOutput(gD3D11.outputIndex, adapter);

    D3D_FEATURE_LEVEL obtained = 0;
    // Direct3D rejects an explicit adapter combined with a hardware driver type, so the type must
    // be unknown when an adapter was found.
    HRESULT result = createDevice(adapter, adapter != nullptr ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
                                  nullptr, flags, levels, std::uint32_t(levelCount), D3D11_SDK_VERSION, &gD3D11.device,
                                  &obtained, &gD3D11.context);
    // The device holds its own reference, so this one goes whether or not creation succeeded.
    ReleaseAndClear(adapter);
    if (FAILED(result))
    {
        PrintConsole("d3d11: failed to create D3D11 device (0x%08x)\n", unsigned(result));
        return FailInitialization();
    }
    gD3D11.device1 = Query<ID3D11Device1>(gD3D11.device, kIID_ID3D11Device1);
    gD3D11.device2 = Query<ID3D11Device2>(gD3D11.device, kIID_ID3D11Device2);
    gD3D11.context2 = Query<ID3D11DeviceContext2>(gD3D11.context, kIID_ID3D11DeviceContext2);
    // Normally FindDXGIAdapter has already made the factory; this covers the case where it could
    // not.
    if (gD3D11.factory == nullptr)
        gD3D11.factory = FactoryFromDevice();
    gD3D11.factory2 = Query<IDXGIFactory2>(gD3D11.factory, kIID_IDXGIFactory2);
    return true;
}

void CleanupD3D11()
{
    if (gD3D11.device == nullptr || gD3D11.context == nullptr || gD3D11.factory == nullptr)
        return;
    // DXGI does not allow a swap chain to be released while it is full screen.
    if (gD3D11.swapChain != nullptr)
        gD3D11.swapChain->SetFullscreenState(0, nullptr);
    ReleaseBackBufferSurfaces();
    ReleaseAndClear(gD3D11.swapChain);
    ReleaseAndClear(gD3D11.swapChain1);
    gD3D11.swapChainSamples = -1;
    // Clearing the state drops the context's hold on bound objects, and the flush lets Direct3D
    // carry out destruction it has deferred. Both need the context, so they come before its
    // release.
    gD3D11.context->ClearState();
    gD3D11.context->Flush();
    ReleaseAndClear(gD3D11.context);
    ReleaseAndClear(gD3D11.context2);
    ReleaseAndClear(gD3D11.device1);
    ReleaseAndClear(gD3D11.device2);
    ReleaseAndClear(gD3D11.device);
    ReleaseAndClear(gD3D11.output);
    ReleaseAndClear(gD3D11.factory);
    ReleaseAndClear(gD3D11.factory2);
}

void UnloadD3D11Libraries()
{
    D3DFreeLibrary(gD3D11.d3d11Module);
    D3DFreeLibrary(gD3D11.dxgiModule);
    gD3D11.d3d11Module = nullptr;
    gD3D11.dxgiModule = nullptr;
}
