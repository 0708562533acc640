#include "Platform/Windows/SystemInfo.h"

// Pixel fill rates of graphics adapters by PCI vendor and device, in megapixels per second. The
// lookup relies on no order of device IDs; a device listed twice carries the same value both times.

namespace
{
const FillrateDeviceEntry kAmdDevices[] = {
    {0x4A4B, "Radeon X800 XT R420", 8000},
    {0x4E48, "Radeon 9800 Pro R350", 3040},
    {0x5960, "Radeon 9200 Pro", 1000},
    {0x7140, "Radeon X1300", 1800},
    {0x7249, "Radeon X1900 XT", 10400},
    {0x9400, "Radeon HD 2900 XT", 11888},
    {0x9505, "Radeon HD 3850", 10700},
    {0x9501, "Radeon HD 3870", 12400},
    {0x9442, "Radeon HD 4850", 10000},
    {0x9440, "Radeon HD 4870", 12000},
    {0x9593, "Mobility Radeon HD 4670", 6000},
    {0x68B8, "Radeon HD 5770", 13600},
    {0x6899, "Radeon HD 5850", 23200},
    {0x6898, "Radeon HD 5870", 27200},
    {0x6739, "Radeon HD 6850", 24800},
    {0x6738, "Radeon HD 6870", 28800},
    {0x6719, "Radeon HD 6950", 25600},
    {0x6718, "Radeon HD 6970", 28200},
    {0x9593, "Mobility Radeon HD 4670", 6000},
    {0x683D, "Radeon HD 7770", 16000},
    {0x6819, "Radeon HD 7850", 27500},
    {0x6818, "Radeon HD 7870", 32000},
    {0x679A, "Radeon HD 7950", 25600},
    {0x6798, "Radeon HD 7970", 29600},
    {0x6799, "Radeon HD 7990", 40000},
    {0, nullptr, 0},
};

const FillrateDeviceEntry kNvidiaDevices[] = {
    {0x0020, "Riva TNT", 180},
    {0x0028, "Riva TNT2", 250},
    {0x0100, "GeForce 256", 480},
    {0x0110, "GeForce2 MX/MX 400", 350},
    {0x0200, "GeForce3", 800},
    {0x0250, "GeForce4 Ti 4600", 1200},
    {0x0301, "GeForce FX 5800 Ultra", 2000},
    {0x0040, "GeForce 6800 Ultra", 6400},
    {0x0045, "GeForce 6800 GT", 5600},
    {0x00FD, "Quadro NVS 280 PCI-E", -1},
    {0x0242, "GeForce 6100", -1},
    {0x0091, "GeForce 7800 GTX", 10320},
    {0x0191, "GeForce 8800 GTX", 13800},
    {0x0193, "GeForce 8800 GTS", 10000},
    {0x0638, "Quadro FX 1800", 6400},
    {0x0600, "GeForce 8800 GTS 512", 10400},
    {0x0405, "GeForce 9500M GS", 3800},
    {0x05E1, "GeForce GTX 280", 19264},
    {0x0A20, "GeForce GT 220", 5000},
    {0x0A74, "GeForce G210M", -1},
    {0x0638, "Quadro FX 1800", 6400},
    {0x06C0, "GeForce GTX 480", 33600},
    {0x0DE1, "GeForce GT 430", 2800},
    {0x1080, "GeForce GTX 580", 37060},
    {0x1183, "GeForce GTX 660 Ti", 24000},
    {0x1180, "GeForce GTX 680", 32200},
    {0x1188, "GeForce GTX 690", 45000},
    {0, nullptr, 0},
};

const FillrateDeviceEntry kIntelDevices[] = {
    {0x1132, "I815", 150},
    {0x2562, "845G", 200},
    {0x2572, "865G", 266},
    {0x2582, "915G", 1333},
    {0x2772, "945G", 1600},
    {0x27A2, "945GM / GMA950", 1000},
    {0x2A02, "GM965 / X3100", 2000},
    {0x2A42, "GM45 / 4500MHD", 2133},
    {0x0046, "HD Graphics (mobile, first generation)", 2000},
    {0x0116, "HD Graphics 3000", 2700},
    {0x0166, "HD Graphics 4000", 4600},
    {0x0412, "HD Graphics 4600", 5400},
    {0, nullptr, 0},
};

const FillrateDeviceEntry kSisDevices[] = {
    {0x6330, "Mirage", 268},
    {0x6351, "Mirage 3", 600},
    {0, nullptr, 0},
};

const FillrateDeviceEntry kViaDevices[] = {
    {0x3371, "Chrome9", 502},
    {0, nullptr, 0},
};

const FillrateDeviceEntry kVmwareDevices[] = {
    {0x0405, "Software", 1000},
    {0, nullptr, 0},
};

const FillrateVendorEntry kFillrateVendors[] = {
    {0x1002, kAmdDevices},  {0x10DE, kNvidiaDevices}, {0x8086, kIntelDevices},
    {0x1039, kSisDevices}, {0x1106, kViaDevices},      {0x15AD, kVmwareDevices},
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
