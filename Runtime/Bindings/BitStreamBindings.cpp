// MorvoEngine.BitStream: the stream a script's OnSerializeNetworkView writes its state to or reads
// it from. Its first field holds the state packer of the pass in progress; outside that pass the
// field is null and every call raises NullReferenceException.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Network/StatePacker.h"

namespace
{
StatePacker& Packer(MonoObject* self)
{
    // No stream at all is a plain null reference; a stream outside its pass says why.
    if (self == nullptr)
        RaiseManagedNullReference();
    return *static_cast<StatePacker*>(ResolveHandle(self, "The BitStream is only usable inside OnSerializeNetworkView"));
}

void BitStream_Serializeb(MonoObject* self, ManagedBool* value)
{
    StatePacker& packer = Packer(self);
    bool flag = FromManagedBool(*value);
    packer.Serialize(flag);
    *value = ToManagedBool(flag);
}
void BitStream_Serializec(MonoObject* self, std::uint16_t* value)
{
    // A char travels as its low byte.
    StatePacker& packer = Packer(self);
    std::uint8_t byte = std::uint8_t(*value);
    packer.Serialize(byte);
    *value = byte;
}
void BitStream_Serializes(MonoObject* self, std::int16_t* value)
{
    Packer(self).Serialize(*value);
}
void BitStream_Serializei(MonoObject* self, std::int32_t* value)
{
    Packer(self).Serialize(*value);
}
void BitStream_Serializef(MonoObject* self, float* value, float maxDelta)
{
    Packer(self).Serialize(*value, maxDelta);
}
void BitStream_INTERNAL_CALL_Serializeq(MonoObject* self, Quaternionf* value, float maxDelta)
{
    Packer(self).Serialize(*value, maxDelta);
}
void BitStream_INTERNAL_CALL_Serializev(MonoObject* self, Vector3f* value, float maxDelta)
{
    Packer(self).Serialize(*value, maxDelta);
}
void BitStream_INTERNAL_CALL_Serializen(MonoObject* self, NetworkViewID* value)
{
    Packer(self).Serialize(*value);
}
void BitStream_Serialize(MonoObject* self, MonoString** value)
{
    StatePacker& packer = Packer(self);
    std::string text = *value != nullptr ? std::string(EngineStringFromManaged(*value).CStr()) : std::string();
    packer.Serialize(text);
    if (packer.IsReading())
        // The reference may be a field of a managed object: stored through the write barrier.
        MONO(mono_gc_wbarrier_generic_store)(value, reinterpret_cast<MonoObject*>(ManagedStringFromCString(text.c_str())));
}
ManagedBool BitStream_get_isReading(MonoObject* self)
{
    return ToManagedBool(Packer(self).IsReading());
}
ManagedBool BitStream_get_isWriting(MonoObject* self)
{
    return ToManagedBool(Packer(self).IsWriting());
}
} // namespace

#define BIT_STREAM_CALLS(CALL)                                                                                         \
    CALL("MorvoEngine.BitStream::Serializeb", BitStream_Serializeb)                                                   \
    CALL("MorvoEngine.BitStream::Serializec", BitStream_Serializec)                                                   \
    CALL("MorvoEngine.BitStream::Serializes", BitStream_Serializes)                                                   \
    CALL("MorvoEngine.BitStream::Serializei", BitStream_Serializei)                                                   \
    CALL("MorvoEngine.BitStream::Serializef", BitStream_Serializef)                                                   \
    CALL("MorvoEngine.BitStream::INTERNAL_CALL_Serializeq", BitStream_INTERNAL_CALL_Serializeq)                       \
    CALL("MorvoEngine.BitStream::INTERNAL_CALL_Serializev", BitStream_INTERNAL_CALL_Serializev)                       \
    CALL("MorvoEngine.BitStream::INTERNAL_CALL_Serializen", BitStream_INTERNAL_CALL_Serializen)                       \
    CALL("MorvoEngine.BitStream::Serialize", BitStream_Serialize)                                                     \
    CALL("MorvoEngine.BitStream::get_isReading", BitStream_get_isReading)                                             \
    CALL("MorvoEngine.BitStream::get_isWriting", BitStream_get_isWriting)

MORVO_DEFINE_BINDING_TABLE(g_BitStreamBindings, BIT_STREAM_CALLS)
