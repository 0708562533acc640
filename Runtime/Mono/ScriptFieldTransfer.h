#pragma once

// What the routines of script field serialization share: the engine types that managed values
// are transferred as, reference and string conversions, and the routine tables.
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Mono/ScriptFieldCommands.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ProxyTransfer.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryWrite.h"

#include <type_traits>

// Rectangles, boxes and layer masks as scripts store them; each has the managed value's layout.
struct ScriptRect
{
    Rectf value;
    static const char* GetTypeString() { return "Rectf"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(value.x, "x");
        transfer.Transfer(value.y, "y");
        transfer.Transfer(value.width, "width");
        transfer.Transfer(value.height, "height");
    }
};

struct ScriptBounds
{
    AABB value;
    static const char* GetTypeString() { return "AABB"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.m_Center, "m_Center");
        transfer.Transfer(value.m_Extent, "m_Extent");
    }
};

struct ScriptBitField
{
    std::uint32_t bits = 0;
    static const char* GetTypeString() { return "BitField"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(bits, "m_Bits", 0x400001);
    }
};

// An element of an object-reference array: requested as any script reference when read safely.
struct ScriptReferenceElement
{
    std::int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<$>"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferPPtr(instanceID);
    }
};

static_assert(sizeof(ScriptRect) == 16 && sizeof(ScriptBounds) == 24 && sizeof(ScriptBitField) == 4);
static_assert(sizeof(Vector3f) == 12 && sizeof(Matrix4x4f) == 64 && sizeof(ColorRGBA8) == 4);

// The engine type a plain value kind is transferred as (single values; arrays share it except
// that quaternion elements travel as four-float vectors).
template <ScriptValueKind kKind>
struct ScriptPlainType;
#define MORVO_SCRIPT_PLAIN_TYPE(kind, type)                                                                            \
    template <>                                                                                                        \
    struct ScriptPlainType<ScriptValueKind::kind>                                                                      \
    {                                                                                                                  \
        using Type = type;                                                                                             \
    };
MORVO_SCRIPT_PLAIN_TYPE(Bool, std::uint8_t)
MORVO_SCRIPT_PLAIN_TYPE(Byte, std::uint8_t)
MORVO_SCRIPT_PLAIN_TYPE(Int, std::int32_t)
MORVO_SCRIPT_PLAIN_TYPE(Float, float)
MORVO_SCRIPT_PLAIN_TYPE(Double, double)
MORVO_SCRIPT_PLAIN_TYPE(Vector2, Vector2f)
MORVO_SCRIPT_PLAIN_TYPE(Vector3, Vector3f)
MORVO_SCRIPT_PLAIN_TYPE(Vector4, Vector4f)
MORVO_SCRIPT_PLAIN_TYPE(Quaternion, Quaternionf)
MORVO_SCRIPT_PLAIN_TYPE(Rect, ScriptRect)
MORVO_SCRIPT_PLAIN_TYPE(Matrix4x4, Matrix4x4f)
MORVO_SCRIPT_PLAIN_TYPE(Bounds, ScriptBounds)
MORVO_SCRIPT_PLAIN_TYPE(Color, ColorRGBA)
MORVO_SCRIPT_PLAIN_TYPE(Color32, ColorRGBA8)
MORVO_SCRIPT_PLAIN_TYPE(LayerMask, ScriptBitField)
#undef MORVO_SCRIPT_PLAIN_TYPE

template <typename TransferFunction>
constexpr bool kIsProxyTransfer = std::is_same_v<TransferFunction, ProxyTransfer>;
template <typename TransferFunction>
constexpr bool kIsSafeRead = std::is_same_v<TransferFunction, SafeBinaryRead>;
template <typename TransferFunction>
constexpr bool kIsRemapTransfer = std::is_same_v<TransferFunction, RemapPPtrTransfer>;
template <typename TransferFunction>
constexpr bool kIsStreamedWrite = std::is_same_v<TransferFunction, StreamedBinaryWrite<false>>;
template <typename TransferFunction>
constexpr bool kIsStreamedRead =
    std::is_same_v<TransferFunction, StreamedBinaryRead<false>> || std::is_same_v<TransferFunction, StreamedBinaryRead<true>>;

// Stores a managed reference through the collector's write barrier.
void StoreManagedReference(void* address, MonoObject* value);
// A new object of the class with its parameterless constructor run.
MonoObject* NewConstructedObject(MonoClass* klass);
// The managed object for an instance ID read from data (null for 0 or a missing object).
MonoObject* ScriptObjectForInstanceID(std::int32_t instanceID, std::uint32_t transferOptions);
// UTF-8 text of a managed string; a null string is empty.
EngineString ScriptStringToUTF8(MonoString* text);
MonoString* ScriptStringFromText(const EngineString& text);

// The callback routine of a transfer key.
ScriptFieldRoutine ScriptCallbackRoutine(int key);
