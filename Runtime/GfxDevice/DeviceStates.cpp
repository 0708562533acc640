/*
 * Gives render-state descriptors a strict order for use as cache keys, and translates their
 * enumerations to OpenGL constants. A comparison packs the fields of both descriptors into byte
 * keys without padding and lets the first differing byte decide. The translations read tables
 * indexed by the stored number and give 0 for numbers outside them.
 */
#include "Runtime/GfxDevice/DeviceStates.h"

#include <cstddef>
#include <cstring>

static_assert(sizeof(BlendStateDesc::srcBlend) == 4 && sizeof(BlendStateDesc::alphaToMask) == 1 &&
                  sizeof(StencilStateDesc::readMask) == 1 && sizeof(RasterStateDesc::slopeScaledDepthBias) == 4,
              "descriptor fields have the widths the cache keys are built from");

namespace
{
// The descriptor's fields packed back to back, without padding, each in its memory byte order.
class StateKeyBytes
{
public:
    // Appends without a bounds check, so the fields of one descriptor must fit into m_Bytes
    // together.
    template <typename Field>
    StateKeyBytes& operator<<(const Field& field)
    {
        std::memcpy(m_Bytes + m_Size, &field, sizeof(Field));
        m_Size += sizeof(Field);
        return *this;
    }
    const unsigned char* Bytes() const { return m_Bytes; }
    std::size_t Size() const { return m_Size; }

private:
    // The longest key is the stencil one: three single bytes and eight fields of four make 35.
    // Bytes past m_Size are never set and must not be compared.
    unsigned char m_Bytes[64];
    std::size_t m_Size = 0;
};

// The order of the fields here is their order of significance, and a field left out would make
// descriptors that differ only in it share one cache record.
StateKeyBytes KeyOf(const BlendStateDesc& d)
{
    StateKeyBytes key;
    key << d.srcBlend << d.dstBlend << d.srcBlendAlpha << d.dstBlendAlpha << d.blendOp << d.blendOpAlpha
        << d.renderTargetWriteMask << d.alphaTest << d.alphaToMask;
    return key;
}

StateKeyBytes KeyOf(const DepthStateDesc& d)
{
    StateKeyBytes key;
    key << d.depthWrite << d.depthFunc;
    return key;
}

StateKeyBytes KeyOf(const StencilStateDesc& d)
{
    StateKeyBytes key;
    key << d.stencilEnable << d.readMask << d.writeMask << d.stencilFuncFront << d.stencilPassOpFront
        << d.stencilFailOpFront << d.stencilZFailOpFront << d.stencilFuncBack << d.stencilPassOpBack
        << d.stencilFailOpBack << d.stencilZFailOpBack;
    return key;
}

// The float takes part as raw bytes, so 0.0 and -0.0 are different keys, and a NaN still equals
// itself bit for bit, which keeps the order strict.
StateKeyBytes KeyOf(const RasterStateDesc& d)
{
    StateKeyBytes key;
    key << d.cullMode << d.depthBias << d.slopeScaledDepthBias;
    return key;
}

template <typename Desc>
bool KeyLess(const Desc& a, const Desc& b)
{
    // Both keys come from the same type and so have the same size. The order is not numeric: on a
    // little-endian machine a depth bias of 256 (00 01 00 00) sorts before 1 (01 00 00 00).
    const StateKeyBytes ka = KeyOf(a), kb = KeyOf(b);
    // memcmp compares as unsigned bytes in memory order, which is the order the keys define.
    return std::memcmp(ka.Bytes(), kb.Bytes(), ka.Size()) < 0;
}

template <std::size_t N>
std::uint32_t Lookup(const std::uint32_t (&table)[N], int index)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : 0;
}

const std::uint32_t kCompareFunctionGL[kFuncCount] = {0x200, 0x200, 0x201, 0x202, 0x203,
                                                      0x204, 0x205, 0x206, 0x207};
// Follows the order of BlendMode, so the two must change together: kBlendSrcAlpha is 5 and finds
// 0x302.
const std::uint32_t kBlendModeGL[kBlendModeCount] = {0, 1, 0x306, 0x300, 0x307, 0x302,
                                                     0x301, 0x304, 0x305, 0x308, 0x303};
const std::uint32_t kBlendOpGL[kBlendOpCount] = {0x8006, 0x800A, 0x800B, 0x8007, 0x8008};
// Entry 1 is 0 because GL_ZERO is 0, so a result of 0 does not by itself mean an unknown
// operation.
const std::uint32_t kStencilOpGL[kStencilOpCount] = {0x1E00, 0, 0x1E01, 0x1E02, 0x1E03, 0x150A, 0x8507, 0x8508};
const std::uint32_t kCullModeGL[kCullModeCount] = {0, 0x404, 0x405};
} // namespace

bool DeviceStateKeyLess::operator()(const BlendStateDesc& a, const BlendStateDesc& b) const
{
    return KeyLess(a, b);
}

bool DeviceStateKeyLess::operator()(const DepthStateDesc& a, const DepthStateDesc& b) const
{
    return KeyLess(a, b);
}

bool DeviceStateKeyLess::operator()(const StencilStateDesc& a, const StencilStateDesc& b) const
{
    return KeyLess(a, b);
}

bool DeviceStateKeyLess::operator()(const RasterStateDesc& a, const RasterStateDesc& b) const
{
    return KeyLess(a, b);
}

std::uint32_t CompareFunctionToGL(int function)
{
    return Lookup(kCompareFunctionGL, function);
}

std::uint32_t BlendModeToGL(int mode)
{
    return Lookup(kBlendModeGL, mode);
}

std::uint32_t BlendOpToGL(int op)
{
    return Lookup(kBlendOpGL, op);
}

std::uint32_t StencilOpToGL(int op)
{
    return Lookup(kStencilOpGL, op);
}

std::uint32_t CullModeToGL(int mode)
{
    return Lookup(kCullModeGL, mode);
}
