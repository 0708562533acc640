// The Direct3D 11 runtime's and DXGI's stand-in entry points.

#include "Runtime/GfxDevice/Testing/RecordingD3D11Objects.h"

namespace D3D11Recording
{
void* FindDeviceEntry(const char*)
{
    return nullptr;
}

void* FindDXGIEntry(const char*)
{
    return nullptr;
}
} // namespace D3D11Recording
