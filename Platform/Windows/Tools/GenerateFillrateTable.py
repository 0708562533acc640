#!/usr/bin/env python3
"""Writes FillrateTable.inc, the adapter fill-rate table, from the PCI ID list.

    GenerateFillrateTable.py /usr/share/misc/pci.ids > Platform/Windows/FillrateTable.inc

The PCI ID list (Debian package pci.ids) gives the AMD and NVIDIA device IDs and their marketing
names; the Intel rows and the rows whose values are fixed are written out below. Fill rates are
estimates in megapixels per second from each adapter's family and tier; a row without a rate says
-1. The vendor counts are fixed (AMD 500, NVIDIA 638 with 67 rows without a rate, Intel 65, SiS 2,
VIA 1, VMware 1), and so are the two device IDs that appear twice. Lists follow the adapter
families, not the device IDs: the lookup walks them from the start.
"""
import re
import sys

AMD_COUNT, NVIDIA_COUNT, INTEL_COUNT = 500, 638, 65
NVIDIA_WITHOUT_RATE = 67
LARGEST_RATE = 45000  # GeForce GTX 690; every other rate stays below it

# Rows whose values are fixed, and rows kept from the first version of the table.
PINNED = {
    0x1002: [
        (0x3150, "Mobility Radeon X600", 1600), (0x4A4B, "Radeon X800 XT R420", 8000), (0x4E48, "Radeon 9800 Pro R350", 3040),
        (0x5960, "Radeon 9200 Pro", 1000), (0x7140, "Radeon X1300", 1800), (0x7249, "Radeon X1900 XT", 10400),
        (0x9400, "Radeon HD 2900 XT", 11888), (0x9505, "Radeon HD 3850", 10700), (0x9501, "Radeon HD 3870", 12400),
        (0x9442, "Radeon HD 4850", 10000), (0x9440, "Radeon HD 4870", 12000),
        (0x9593, "Mobility Radeon HD 3670", 2720), (0x68B8, "Radeon HD 5770", 13600),
        (0x6899, "Radeon HD 5850", 23200), (0x6898, "Radeon HD 5870", 27200), (0x6739, "Radeon HD 6850", 24800),
        (0x6738, "Radeon HD 6870", 28800), (0x6719, "Radeon HD 6950", 25600), (0x6718, "Radeon HD 6970", 28200),
        (0x683D, "Radeon HD 7770", 16000), (0x6819, "Radeon HD 7850", 27500), (0x6818, "Radeon HD 7870", 32000),
        (0x679A, "Radeon HD 7950", 25600), (0x6798, "Radeon HD 7970", 29600), (0x6799, "Radeon HD 7990", 40000),
    ],
    0x10DE: [
        (0x0020, "Riva TNT", 180), (0x0028, "Riva TNT2", 250), (0x0100, "GeForce 256", 480),
        (0x0110, "GeForce2 MX/MX 400", 350), (0x0200, "GeForce3", 800), (0x0250, "GeForce4 Ti 4600", 1200),
        (0x0301, "GeForce FX 5800 Ultra", 2000), (0x0040, "GeForce 6800 Ultra", 6400),
        (0x0045, "GeForce 6800 GT", 5600), (0x00FD, "Quadro NVS 280 PCI-E", -1), (0x0242, "GeForce 6100", -1),
        (0x0091, "GeForce 7800 GTX", 10320), (0x0191, "GeForce 8800 GTX", 13800),
        (0x0193, "GeForce 8800 GTS", 10000), (0x0638, "Quadro FX 1800", 6400),
        (0x0600, "GeForce 8800 GTS 512", 10400), (0x0405, "GeForce 9500M GS", 3800),
        (0x05E1, "GeForce GTX 280", 19264), (0x0A20, "GeForce GT 220", 5000), (0x0A74, "GeForce G210M", -1),
        (0x06C0, "GeForce GTX 480", 33600), (0x0DE1, "GeForce GT 430", 2800), (0x1080, "GeForce GTX 580", 37060),
        (0x1183, "GeForce GTX 660 Ti", 24000), (0x1180, "GeForce GTX 680", 32200),
        (0x1188, "GeForce GTX 690", 45000),
    ],
}
# (device ID, the row after which the second copy goes): the two IDs listed twice.
DUPLICATES = {0x1002: (0x9593, 0x6718), 0x10DE: (0x0638, 0x0A74)}

INTEL = [
    (0x7800, "i740", 55), (0x7121, "i810", 100), (0x7123, "i810 DC-100", 100), (0x7125, "i810E DC-133", 133),
    (0x1132, "I815", 150), (0x3577, "830M / 830MG", 133), (0x2562, "845G", 200), (0x3582, "852GM / 855GM", 266),
    (0x2572, "865G", 266), (0x2582, "915G", 1333), (0x2592, "915GM / GMA900", 1333), (0x2772, "945G", 1600),
    (0x27A2, "945GM / GMA950", 1000), (0x27AE, "945GME / GMA950", 1000), (0x2972, "946GZ / GMA3000", 1600),
    (0x2982, "G35 / X3500", 2000), (0x2992, "Q965 / GMA3000", 1600), (0x29A2, "G965 / X3000", 2133),
    (0x2A02, "GM965 / X3100", 2000), (0x2A12, "GME965 / X3100", 2000), (0x29B2, "Q35 / GMA3100", 1600),
    (0x29C2, "G33 / GMA3100", 1600), (0x29D2, "Q33 / GMA3100", 1600), (0x8108, "US15W / GMA500", 400),
    (0xA001, "Atom D4xx/D5xx / GMA3150", 800), (0xA011, "Atom N4xx/N5xx / GMA3150", 800),
    (0x0BE1, "Atom N2000/D2000 / GMA3600", 640), (0x08CF, "Atom Z2760 / SGX545", 533),
    (0x2A42, "GM45 / 4500MHD", 2133), (0x2E02, "4 Series / GMA4500", 2133), (0x2E12, "Q45 / GMA4500", 2133),
    (0x2E22, "G45 / X4500HD", 2667), (0x2E32, "G41 / X4500", 2133), (0x2E42, "B43 / GMA4500", 2133),
    (0x2E92, "B43 / GMA4500 (upgraded)", 2133), (0x0042, "HD Graphics (desktop, first generation)", 1466),
    (0x0046, "HD Graphics (mobile, first generation)", 2000), (0x0102, "HD Graphics 2000", 2000),
    (0x0106, "HD Graphics 2000 (mobile)", 1800), (0x010A, "HD Graphics P3000", 2700),
    (0x0112, "HD Graphics 3000", 2700), (0x0116, "HD Graphics 3000", 2700),
    (0x0122, "HD Graphics 3000 (desktop)", 2700), (0x0126, "HD Graphics 3000 (mobile)", 2600),
    (0x0152, "HD Graphics 2500", 2300), (0x0156, "HD Graphics 2500 (mobile)", 2200),
    (0x0162, "HD Graphics 4000", 4600), (0x0166, "HD Graphics 4000", 4600), (0x016A, "HD Graphics P4000", 4600),
    (0x0F31, "Atom Z36xx/Z37xx HD Graphics", 1300), (0x0402, "HD Graphics (Haswell GT1)", 2600),
    (0x0406, "HD Graphics (Haswell GT1 mobile)", 2400), (0x0412, "HD Graphics 4600", 5400),
    (0x0416, "HD Graphics 4600 (mobile)", 5200), (0x041A, "HD Graphics P4600/P4700", 5400),
    (0x041E, "HD Graphics 4400", 4800), (0x0A06, "HD Graphics (Haswell ULT GT1)", 2000),
    (0x0A16, "HD Graphics 4400 (ULT)", 4400), (0x0A1E, "HD Graphics 4200", 4000), (0x0A26, "HD Graphics 5000", 5000),
    (0x0A2E, "Iris Graphics 5100", 5600), (0x0D22, "Iris Pro Graphics 5200", 7200),
    (0x0D26, "Iris Pro Graphics 5200 (mobile)", 7000), (0x1616, "HD Graphics 5500", 5000),
    (0x1626, "HD Graphics 6000", 6000),
]
SIS = [(0x6330, "Mirage", 268), (0x6351, "Mirage 3", 600)]
VIA = [(0x3371, "Chrome9", 502)]
VMWARE = [(0x0405, "Software", 1000)]

# AMD families newer than the table's range (their rates would pass the largest row).
AMD_EXCLUDED_CHIPS = re.compile(
    r"Hawaii|Grenada|Vesuvius|Tonga|Antigua|Fiji|Ellesmere|Baffin|Lexa|Polaris|Vega|Navi|Amethyst|Tobago|"
    r"Kryptos|Stoney|Carrizo|Bristol|Cyan|Renoir|Picasso|Raven|Cezanne|Rembrandt|VanGogh|Van Gogh|Mendocino|"
    r"Phoenix|Lucienne|Barcelo|Arcturus|Aldebaran|Aqua|Meso|Iceland|Topaz|Weston|Strato|Banks|Tropo|Jet|"
    r"Exo|Emerald|Litho|Lexa|Godavari|Beema|Mullins|Kalindi|Liverpool|Gladius|Baffin|Oberon|Dali|Pollock")
AMD_GPU_NAME = re.compile(r"Radeon|FirePro|FireGL|FireMV|Rage|Mobility|All-In-Wonder|Xpress")
NOT_A_GPU = re.compile(r"\b(audio|hdmi|bridge|host|usb|smbus|sata|controller|iommu|root|secondary|memory|ethernet|"
                       r"lpc|ide|thermal|raid|serial|co-?processor|switch|port|encoder)\b", re.IGNORECASE)
NVIDIA_GPU_NAME = re.compile(r"GeForce|Quadro|Tesla|TITAN|Titan|Riva|RIVA|NVS|GRID|Vanta|ION")
NVIDIA_LAST_DEVICE = 0x1300  # up to the last Kepler parts


def read_pci_ids(path):
    vendors, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            if line.startswith("#") or not line.strip():
                continue
            if line.startswith("C "):
                break
            if not line.startswith("\t"):
                current = int(line[:4], 16)
                vendors.setdefault(current, [])
            elif not line.startswith("\t\t"):
                vendors[current].append((int(line[1:5], 16), line[7:].rstrip()))
    return vendors


def split_name(text):
    """'RV770 [Radeon HD 4850]' -> ('RV770', 'Radeon HD 4850')."""
    match = re.match(r"^(.*?) \[(.*)\]$", text)
    return (match.group(1), match.group(2)) if match else ("", text)


def is_mobile(name):
    return bool(re.search(r"Mobility|Mobile|\bGo\b|\d+M\b|\d+MX\b|\d+M[ /]|\bM\d{3}|[A-Z]\d{4}M\b", name))


def number_after(pattern, name):
    match = re.search(pattern, name)
    return int(match.group(1)) if match else None


def scaled(rate, name):
    return int(rate * 0.5) if is_mobile(name) else rate


# ---------------------------------------------------------------- NVIDIA


def nvidia_rate(name):
    if re.search(r"TITAN|Titan", name):
        return 40000
    if name.startswith("Riva") or name.startswith("RIVA") or "Vanta" in name:
        return 250 if "TNT2" in name else (200 if "Vanta" in name else 180)
    if "GeForce 256" in name:
        return 480
    if "GeForce2" in name:
        return 1000 if "Ultra" in name else (800 if re.search("GTS|Pro|Ti", name) else scaled(350, name))
    if "GeForce3" in name:
        return 960 if "Ti 500" in name else (700 if "Ti 200" in name else 800)
    if "GeForce4" in name:
        ti = number_after(r"Ti (\d{4})", name)
        if ti:
            return {4200: 1000, 4400: 1100, 4600: 1200, 4800: 1200}.get(ti, 1100)
        return scaled(600 if "460" in name else 540, name)
    quadro = re.search(r"Quadro", name)
    if quadro:
        return quadro_rate(name)
    four = number_after(r"(?:GeForce|FX) (?:Go ?)?(\d{4})", name)
    if four:
        return scaled(four_digit_nvidia(four, name), name)
    three = number_after(r"(?:GT|GTS|GTX|GeForce|G) ?(\d{3})", name)
    if three:
        return scaled(three_digit_nvidia(three, name), name)
    return 2000


def four_digit_nvidia(model, name):
    series, tier = model // 1000, (model // 100) % 10
    if series == 5:
        return {1: 600, 2: 1000, 3: 1000, 5: 1080, 6: 1300, 7: 1700, 8: 2000, 9: 2000}.get(tier, 1000)
    if series == 6:
        rate = {1: 1000, 2: 1400, 4: 1400, 5: 1600, 6: 2400, 7: 3500, 8: 5600}.get(tier, 1600)
        return rate + (1600 if tier == 6 and "GT" in name else 0)
    if series == 7:
        rate = {0: 1000, 1: 1400, 2: 1800, 3: 2000, 4: 2000, 5: 2200, 6: 4500, 7: 5000, 8: 6880, 9: 10400}[tier]
        return rate + (600 if model % 100 == 50 else 0)
    if series == 8:
        rate = {1: 1200, 2: 1200, 3: 1800, 4: 3600, 5: 3600, 6: 4300, 7: 5000, 8: 10000}.get(tier, 3600)
        return rate + (3800 if tier == 8 and "GTX" in name else 0)
    if series == 9:
        rate = {1: 1200, 2: 1200, 3: 2400, 4: 4400, 5: 4400, 6: 8000, 7: 9000, 8: 9600}.get(tier, 4400)
        if tier == 6 and "GT" in name and "GSO" not in name:
            rate = 10400
        if tier == 8 and "GTX" in name:
            rate = 10800
        return rate * 2 if "GX2" in name else rate
    return 2000


# Desktop rates by series (hundreds) and tier (the last two digits, rounded down to tens).
NVIDIA_TIERS = {10: 2400, 20: 3200, 30: 3600, 40: 6400, 45: 8000, 50: 12000, 55: 14000, 60: 20000, 65: 24000,
                70: 28000, 75: 30000, 80: 33000, 85: 34000, 90: 38000, 95: 39000}
NVIDIA_SERIES = {1: 0.55, 2: 0.75, 3: 0.7, 4: 0.9, 5: 1.0, 6: 1.0, 7: 1.05, 8: 1.05, 9: 1.1}


def three_digit_nvidia(model, name):
    series, tier = model // 100, model % 100
    if tier < 10:
        tier = 10
    key = max(t for t in NVIDIA_TIERS if t <= tier)
    rate = NVIDIA_TIERS[key] * NVIDIA_SERIES.get(series, 1.0)
    if "Ti" in name:
        rate *= 1.1
    if series == 5 and tier == 90 or series == 2 and tier == 95:
        rate = 38000  # dual-chip boards
    if series == 6 and tier == 90:
        rate = 44000
    return min(int(rate), LARGEST_RATE - 1000)


def quadro_rate(name):
    if "NVS" in name:
        return -1
    fx = number_after(r"FX (?:Go ?)?(\d{3,4})", name)
    if fx:
        rate = 1200 if fx < 500 else 2000 if fx < 1000 else 3200 if fx < 1500 else 5600 if fx < 2000 else \
            8000 if fx < 3500 else 12000 if fx < 4600 else 16000 if fx < 5600 else 19000
        return scaled(rate, name)
    kepler = number_after(r"K(\d{3,4})", name)
    if kepler:
        rate = 3500 if kepler < 1000 else 7000 if kepler < 3000 else 13000 if kepler < 4500 else \
            20000 if kepler < 5500 else 36000
        return scaled(rate, name)
    fermi = number_after(r"Quadro (\d{3,4})", name)
    if fermi:
        rate = 2600 if fermi < 1000 else 6000 if fermi < 3000 else 11000 if fermi < 4500 else \
            16000 if fermi < 5500 else 24000
        return scaled(rate, name)
    return scaled(1000, name)  # Quadro, Quadro2, Quadro4 and the workstation parts of their time


def nvidia_without_rate(chip, name):
    """The priority of rows that carry no rate: lower goes first; None means it has a rate."""
    if re.search(r"NVS", name):
        return 0
    if re.search(r"Tesla|GRID", name):
        return 1
    if re.match(r"C5\d|C6\d|C7\d|MCP", chip) or "nForce" in name or "ION" in name:
        return 2
    return None


def nvidia_rows(pci):
    rows, seen = [], set()
    for device, text in pci[0x10DE]:
        chip, name = split_name(text)
        if device >= NVIDIA_LAST_DEVICE or not NVIDIA_GPU_NAME.search(name) or NOT_A_GPU.search(text):
            continue
        if device in seen:
            continue
        seen.add(device)
        rows.append((device, chip, name))
    return rows


# ---------------------------------------------------------------- AMD

# Desktop rates by generation (the first digit) and tier (the second digit) of "HD nnnn".
AMD_HD_RATES = {
    2: {3: 1400, 4: 1600, 5: 2000, 6: 3200, 9: 11888},
    3: {2: 1600, 3: 1600, 4: 2000, 5: 2400, 6: 3200, 8: 10700},
    4: {3: 2400, 4: 2400, 5: 2600, 6: 4800, 7: 9600, 8: 10000, 9: 13600},
    5: {4: 2600, 5: 4400, 6: 6400, 7: 13600, 8: 23200, 9: 30000},
    6: {3: 2600, 4: 3000, 5: 4800, 6: 6400, 7: 12000, 8: 24800, 9: 25600},
    7: {3: 2600, 4: 3000, 5: 5200, 6: 6400, 7: 16000, 8: 27500, 9: 25600},
    8: {2: 2600, 3: 2600, 4: 3000, 5: 5200, 6: 6400, 7: 16000, 8: 27500, 9: 30000},
}
AMD_X_RATES = [(1950, 10400), (1900, 10400), (1800, 10000), (1650, 3600), (1600, 2360), (1550, 2200),
               (1450, 2000), (1350, 2000), (1300, 1800), (1200, 1200), (1050, 1300), (850, 8000), (800, 5600),
               (700, 3400), (600, 1600), (550, 1600), (300, 1300), (2500, 2400), (2300, 1800), (2100, 1200)]
AMD_CLASSIC = [(9800, 3040), (9700, 2600), (9600, 1300), (9550, 1600), (9500, 1100), (9250, 960), (9200, 1000),
               (9100, 1100), (9000, 1000), (8500, 1100), (7500, 580), (7200, 330), (7000, 183)]


def amd_rate(chip, name):
    if "Rage" in name or "Mach64" in chip:
        return 250 if "128" in name else 60
    if re.search(r"Xpress|Radeon [34]\d00\b|HD 4[12]\d0\b|HD 4290|HD 6[23]\d0\b|HD 6[2-5]\d0[DG]|Radeon E", name):
        return scaled(1000 if "Xpress" in name else 1600, name)
    hd = number_after(r"HD (\d{4})", name)
    if hd:
        generation, tier = hd // 1000, (hd // 100) % 10
        rate = AMD_HD_RATES.get(generation, {}).get(tier, 2000)
        if hd % 100 >= 70:
            rate *= 1.1
        if re.search(r"\d[DG]\b", name.split("/")[0]) and tier <= 6:
            rate = 2400  # graphics inside an APU
        if hd % 100 == 90 and tier == 9:
            rate = 38000  # dual-chip boards
        return scaled(min(int(rate), 39000), name)
    series = number_after(r"R[579] M?(\d{3})", name)
    if series:
        tier = series % 100
        rate = 2600 if tier < 40 else 3600 if tier < 50 else 6400 if tier < 60 else 17600 if tier < 70 else \
            29600 if tier < 80 else 32000
        return scaled(rate, name)
    if re.search(r"R[2-7] Graphics|R[2-7]E", name):
        return 3000
    x = number_after(r"X(\d{3,4})", name)
    if x:
        rate = next((r for model, r in AMD_X_RATES if x >= model and abs(x - model) < 100), 2000)
        return scaled(rate, name)
    classic = number_after(r"Radeon (?:IGP )?(\d{4})", name)
    if classic:
        rate = next((r for model, r in AMD_CLASSIC if classic >= model), 400)
        return scaled(rate, name)
    fire = number_after(r"(?:FirePro|FireGL|FireMV)\D*(\d{3,4})", name)
    if fire:
        rate = 1600 if fire < 3000 else 4000 if fire < 5000 else 9000 if fire < 7000 else 16000 if fire < 8000 \
            else 24000 if fire < 9000 else 30000
        return scaled(rate, name)
    return scaled(1000, name)


def amd_rows(pci):
    rows, seen = [], set()
    for device, text in pci[0x1002]:
        chip, name = split_name(text)
        if not AMD_GPU_NAME.search(name) or NOT_A_GPU.search(text) or AMD_EXCLUDED_CHIPS.search(chip + " " + name):
            continue
        if re.search(r"RX |Pro W|Pro WX|Instinct|Radeon Pro|R9 (?:Fury|Nano|3[89]\d)", name) or device in seen:
            continue
        seen.add(device)
        rows.append((device, chip, name))
    return rows


# ---------------------------------------------------------------- assembly


def family_key(chip):
    """Rows of one chip family stay together; families keep the order of their first row."""
    return re.split(r"[ /]", chip)[0] if chip else ""


def by_family(rows):
    order, groups = [], {}
    for row in rows:
        key = family_key(row[1])
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(row)
    return [row for key in order for row in groups[key]]


def assemble(vendor, candidates, count, rate_of):
    pinned = {device: (device, name, rate) for device, name, rate in PINNED[vendor]}
    duplicate, after = DUPLICATES[vendor]
    free = count - len(pinned) - 1  # one row for the second copy of the duplicate
    chosen = [row for row in candidates if row[0] not in pinned][:free]
    if len(chosen) < free:
        sys.exit("not enough adapters for vendor %04X: %d of %d" % (vendor, len(chosen), free))
    rows, placed = [], set()
    for device, chip, name in by_family(sorted(chosen + [(d, c, n) for d, c, n in candidates if d in pinned],
                                               key=lambda row: candidates.index(row))):
        entry = pinned.get(device) or (device, name, rate_of(chip, name))
        rows.append(entry)
        placed.add(device)
    for device in pinned:
        if device not in placed:
            rows.append(pinned[device])
    rows.insert([row[0] for row in rows].index(after) + 1, pinned[duplicate])
    return rows


def limit_without_rate(rows, candidates):
    """Exactly NVIDIA_WITHOUT_RATE rows carry -1: the pinned ones, then the others by priority."""
    chips = {device: chip for device, chip, _ in candidates}
    pinned = {device for device, _, _ in PINNED[0x10DE]}
    pinned_without = sum(1 for device, _, rate in rows if device in pinned and rate == -1)
    ranked = sorted((nvidia_without_rate(chips.get(device, ""), name), index)
                    for index, (device, name, _) in enumerate(rows)
                    if device not in pinned and nvidia_without_rate(chips.get(device, ""), name) is not None)
    need = NVIDIA_WITHOUT_RATE - pinned_without
    if len(ranked) < need:
        sys.exit("only %d NVIDIA rows can go without a rate" % len(ranked))
    without = {index for _, index in ranked[:need]}
    result = []
    for index, (device, name, rate) in enumerate(rows):
        if device not in pinned:
            estimate = nvidia_rate(name)
            rate = -1 if index in without else (estimate if estimate > 0 else scaled(1800, name))
        result.append((device, name, rate))
    return result


def emit(vendor_rows):
    print("// Generated by Platform/Windows/Tools/GenerateFillrateTable.py: PCI vendor rows and their")
    print("// adapters with pixel fill rates in megapixels per second (-1: no rate).")
    for variable, vendor, rows in vendor_rows:
        print("\nMORVO_FILLRATE_VENDOR(%s, 0x%04X)" % (variable, vendor))
        for device, name, rate in rows:
            print('MORVO_FILLRATE_DEVICE(0x%04X, "%s", %d)' % (device, name.replace('"', "'"), rate))
        print("MORVO_FILLRATE_VENDOR_END()")


def main():
    pci = read_pci_ids(sys.argv[1])
    amd_candidates = amd_rows(pci)
    nvidia_candidates = nvidia_rows(pci)
    amd = assemble(0x1002, amd_candidates, AMD_COUNT, amd_rate)
    nvidia = assemble(0x10DE, nvidia_candidates, NVIDIA_COUNT, lambda chip, name: nvidia_rate(name))
    nvidia = limit_without_rate(nvidia, nvidia_candidates)
    assert len(amd) == AMD_COUNT and len(nvidia) == NVIDIA_COUNT and len(INTEL) == INTEL_COUNT, \
        (len(amd), len(nvidia), len(INTEL))
    assert sum(1 for row in nvidia if row[2] == -1) == NVIDIA_WITHOUT_RATE
    for rows in (amd, nvidia, INTEL):
        assert all(0 < row[2] < LARGEST_RATE or row[2] == -1 or row[0] == 0x1188 for row in rows)
    emit([("kAmdDevices", 0x1002, amd), ("kNvidiaDevices", 0x10DE, nvidia), ("kIntelDevices", 0x8086, INTEL),
          ("kSisDevices", 0x1039, SIS), ("kViaDevices", 0x1106, VIA), ("kVmwareDevices", 0x15AD, VMWARE)])


if __name__ == "__main__":
    main()
