#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

#include <strings.h>

#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11Objects.h"

using namespace D3D11Recording;

static D3D11Recorder* sCurrent = nullptr;

namespace
{
// The libraries the stand-in provides, and whether a test removed one.
struct ProvidedLibrary
{
    const char* name;
    D3DLibraryEntryLookup lookup;
};

const ProvidedLibrary kLibraries[] = {
    {"d3d11.dll", &FindDeviceEntry},
    {"dxgi.dll", &FindDXGIEntry},
    {"D3DCompiler_47.dll", &FindCompilerEntry},
};

class ShaderOnlyDevice : public RecordingShaderCreation<RecordedBase<ID3D11ShaderCreator>>
{
};
} // namespace

D3D11Recorder::D3D11Recorder()
{
    sCurrent = this;
    for (const ProvidedLibrary& library : kLibraries)
        SetD3DLibraryProvider(library.name, library.lookup);
}

D3D11Recorder::~D3D11Recorder()
{
    for (const ProvidedLibrary& library : kLibraries)
        SetD3DLibraryProvider(library.name, nullptr);
    ReleaseObjects();
    // A recorder constructed later has replaced sCurrent, and its pointer must survive this
    // destructor.
    if (sCurrent == this)
        sCurrent = nullptr;
}

D3D11Recorder* D3D11Recorder::Current()
{
    return sCurrent;
}

void D3D11Recorder::SetLibraryPresent(const char* libraryName, bool present)
{
    for (const ProvidedLibrary& library : kLibraries)
        if (strcasecmp(library.name, libraryName) == 0)
            SetD3DLibraryProvider(library.name, present ? library.lookup : nullptr);
}

void D3D11Recorder::FailCall(const std::string& callName, int count)
{
    SetFailing(callName, count, E_FAIL, 0);
}

ID3D11ShaderCreator* D3D11Recorder::ShaderCreator()
{
    // Made on the first request; later calls return the same object.
    if (m_ShaderCreator == nullptr)
    {
        ShaderOnlyDevice* device = MakeObject<ShaderOnlyDevice>("ShaderDevice", "");
        m_ShaderCreator = device;
    }
    return m_ShaderCreator;
}
