/*
 * Collects shader constant writes in memory and sends them to the device in contiguous runs. Set
 * stores the floats and queues a range, Upload walks the ranges and marks their registers as held,
 * and Invalidate forgets both values and queue.
 */
#include "Runtime/GfxDevice/D3D9/D3D9ConstantCache.h"

#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"

void D3D9ConstantCache::Set(int first, const float* values, int count)
{
    if (first < 0 || first >= kRegisterCount || count <= 0 || values == nullptr)
        return;
    // With 256 registers, a write of 4 from 254 is cut to 2. Subtracting keeps first + count from
    // overflowing.
    if (count > kRegisterCount - first)
        count = kRegisterCount - first;
    // Compared as bits: 0.0 and -0.0 are different values to a shader.
    if (count == 1 && m_Flags[first] == kHeld && std::memcmp(m_Values[first], values, sizeof(m_Values[first])) == 0)
        return;
    std::memcpy(m_Values[first], values, sizeof(float) * 4 * std::size_t(count));
    bool allQueued = true;
    for (int i = first; i < first + count; ++i)
        allQueued = allQueued && (m_Flags[i] & kQueued) != 0;
    // Ranges hold positions, not values, so registers already queued go out with the newest
    // floats.
    if (allQueued)
        return;
    for (int i = first; i < first + count; ++i)
        m_Flags[i] = kHeld | kQueued;
    // Only a run that starts where the last one ended is joined: {4, 8} and then 2 registers from
    // 8 give {4, 10}.
    if (!m_Dirty.empty() && m_Dirty.back().second == first)
        m_Dirty.back().second += count;
    else
        m_Dirty.push_back({first, first + count});
}

void D3D9ConstantCache::Invalidate()
{
    std::memset(m_Flags, 0, sizeof(m_Flags));
    std::memset(m_Values, 0, sizeof(m_Values));
    m_Dirty.clear();
}

void D3D9ConstantCache::Upload(IDirect3DDevice9* device, Stage stage)
{
    for (const std::pair<int, int>& range : m_Dirty)
    {
        const int count = range.second - range.first;
        if (device != nullptr)
        {
            if (stage == kVertex)
                device->SetVertexShaderConstantF(std::uint32_t(range.first), m_Values[range.first], std::uint32_t(count));
            else
                device->SetPixelShaderConstantF(std::uint32_t(range.first), m_Values[range.first], std::uint32_t(count));
        }
        for (int i = range.first; i < range.second; ++i)
            m_Flags[i] = kHeld;
    }
    m_Dirty.clear();
}
