#pragma once

// Everything a class's transfer operations need; include in the .cpp that defines them.
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Serialization/ProxyTransfer.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryWrite.h"

// The root field of an object: "Base" with the registered class name. On -1 the converter, when
// one is registered, reads the whole object.
template <typename ObjectType>
void SafeBinaryReadObjectRoot(ObjectType& object, SafeBinaryRead& transfer)
{
    ConversionFunction converter = nullptr;
    const int result = transfer.BeginField("Base", object.GetClassName(), &converter);
    if (result == 0)
        return;
    if (result > 0)
        object.Transfer(transfer);
    else if (converter != nullptr)
        converter(&object, transfer);
    transfer.EndField();
}

template <typename ObjectType>
void ProxyTransferObjectRoot(ObjectType& object, ProxyTransfer& transfer)
{
    transfer.BeginField("Base", object.GetClassName(), &object, 0);
    object.Transfer(transfer);
    transfer.EndField();
}

// Defines the six transfer operations of a class declared with MORVO_DECLARE_OBJECT_SERIALIZE.
#define MORVO_IMPLEMENT_OBJECT_SERIALIZE(Class)                                                            \
    void Class::VirtualRedirectTransfer(SafeBinaryRead& transfer) { SafeBinaryReadObjectRoot(*this, transfer); } \
    void Class::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) { Transfer(transfer); }        \
    void Class::VirtualRedirectTransfer(ProxyTransfer& transfer) { ProxyTransferObjectRoot(*this, transfer); } \
    void Class::VirtualRedirectTransfer(RemapPPtrTransfer& transfer) { Transfer(transfer); }              \
    void Class::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) { Transfer(transfer); }       \
    void Class::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) { Transfer(transfer); }
