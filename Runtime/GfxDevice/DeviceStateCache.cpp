#include "Runtime/GfxDevice/DeviceStateCache.h"

#include <atomic>

namespace
{
// Moved on by the render thread's devices and read by the main thread's holders.
std::atomic<std::uint32_t> sDeviceStateGeneration{0};
} // namespace

std::uint32_t GetDeviceStateGeneration()
{
    return sDeviceStateGeneration.load(std::memory_order_acquire);
}

void AdvanceDeviceStateGeneration()
{
    sDeviceStateGeneration.fetch_add(1, std::memory_order_acq_rel);
}
