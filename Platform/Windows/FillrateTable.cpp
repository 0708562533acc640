#include "Platform/Windows/SystemInfo.h"

// Pixel fill rates of graphics adapters by PCI vendor and device, in megapixels per second. The
// lookup relies on no order of device IDs; a device listed twice carries the same value both times.

namespace
{
// The table is one list (FillrateTable.inc, generated) expanded twice: once into the device lists,
// each closed by a zero device ID, and once into the vendor rows in list order.
#define MORVO_FILLRATE_VENDOR(variable, vendorId) const FillrateDeviceEntry variable[] = {
#define MORVO_FILLRATE_DEVICE(deviceId, modelName, fillrate) {deviceId, modelName, fillrate},
#define MORVO_FILLRATE_VENDOR_END() {0, nullptr, 0}};
#include "Platform/Windows/FillrateTable.inc"
#undef MORVO_FILLRATE_VENDOR
#undef MORVO_FILLRATE_DEVICE
#undef MORVO_FILLRATE_VENDOR_END

const FillrateVendorEntry kFillrateVendors[] = {
#define MORVO_FILLRATE_VENDOR(variable, vendorId) {vendorId, variable},
#define MORVO_FILLRATE_DEVICE(deviceId, modelName, fillrate)
#define MORVO_FILLRATE_VENDOR_END()
#include "Platform/Windows/FillrateTable.inc"
#undef MORVO_FILLRATE_VENDOR
#undef MORVO_FILLRATE_DEVICE
#undef MORVO_FILLRATE_VENDOR_END
};
} // namespace

const FillrateVendorEntry* GetFillrateTable(int& vendorCount)
{
    vendorCount = static_cast<int>(sizeof(kFillrateVendors) / sizeof(kFillrateVendors[0]));
    return kFillrateVendors;
}

int LookupPixelFillrate(std::uint32_t vendorId, std::uint32_t deviceId)
{
    for (const FillrateVendorEntry& vendor : kFillrateVendors)
    {
        if (vendor.vendorId != vendorId)
            continue;
        for (const FillrateDeviceEntry* entry = vendor.devices; entry->deviceId != 0; ++entry)
        {
            if (entry->deviceId == deviceId)
                return entry->fillrate;
        }
    }
    return -1;
}
