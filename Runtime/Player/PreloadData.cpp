/*
 * Allocates preload lists under the caller's memory label and anchors the class's destructor and
 * serialization code here.
 */
#include "Runtime/Player/PreloadData.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

PreloadData::~PreloadData() = default;

Object* ProducePreloadData(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(PreloadData, label)(label, mode);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(PreloadData)
