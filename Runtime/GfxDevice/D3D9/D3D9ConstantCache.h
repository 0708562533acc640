#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class IDirect3DDevice9;

// What the device holds in the 256 float4 shader constant registers of one stage. Writes that
// change nothing are dropped; changed registers are queued in contiguous runs and sent once per
// draw.
class D3D9ConstantCache
{
public:
    enum { kRegisterCount = 256 };
    enum Stage { kVertex, kPixel };

    D3D9ConstantCache() { Invalidate(); }

    // `count` registers of four floats from `first`; registers past the end are dropped.
    void Set(int first, const float* values, int count);
    // Every register becomes unknown: the next write of any value is sent.
    void Invalidate();
    // Sends the queued runs; afterwards the device holds what is stored.
    void Upload(IDirect3DDevice9* device, Stage stage);
    const float* Values(int index) const { return m_Values[index]; }

private:
    enum : std::uint8_t
    {
        kHeld = 1,
        kQueued = 2,
    };
    std::uint8_t m_Flags[kRegisterCount];
    float m_Values[kRegisterCount][4];
    std::vector<std::pair<int, int>> m_Dirty; // {first, end}
};
