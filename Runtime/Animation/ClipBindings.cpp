/*
 * Walks a muscle clip's value array once and turns each group of entries into one binding. The
 * type hash of a group's first entry decides both the kind of binding and how many entries to step
 * over, so the rest of the group is not looked at.
 */
#include "Runtime/Animation/ClipBindings.h"

#include "Runtime/Foundation/Hash/Crc32.h"

void AppendGenericBindingsFromMuscleClip(const ClipMuscleConstant* constant,
                                         dynamic_array<GenericBinding>& genericBindings)
{
    if (constant == nullptr)
        return;
    const Clip* clip = constant->m_Clip.Get();
    if (clip == nullptr)
        return;
    const ValueArrayConstant* values = clip->m_Binding.Get();
    if (values == nullptr || values->m_ValueArray.size() == 0)
        return;
    static const std::uint32_t kPositionX = Crc32OfString("PositionX");
    static const std::uint32_t kQuaternionX = Crc32OfString("QuaternionX");
    static const std::uint32_t kScaleX = Crc32OfString("ScaleX");
    const std::uint64_t count = values->m_ValueArray.size();
    // Each branch advances the index by its group's length. Eight entries holding a position, a
    // rotation and one other property are visited at 0, 3 and 7 and give three bindings.
    for (std::uint64_t index = 0; index < count;)
    {
        const ValueConstant& entry = values->m_ValueArray[index];
        GenericBinding binding;
        if (entry.m_TypeID == kPositionX || entry.m_TypeID == kQuaternionX || entry.m_TypeID == kScaleX)
        {
            binding.path = entry.m_ID;
            binding.classID = GenericBinding::kTransformClassID;
            if (entry.m_TypeID == kQuaternionX)
            {
                binding.attribute = GenericBinding::kRotation;
                index += 4;
            }
            else
            {
                binding.attribute = entry.m_TypeID == kPositionX ? GenericBinding::kPosition : GenericBinding::kScale;
                index += 3;
            }
        }
        else
        {
            binding.attribute = entry.m_ID;
            // The path keeps its default 0, as the identifier alone names the property.
            binding.classID = GenericBinding::kAnimatorClassID;
            index += 1;
        }
        // A group that ends past the count has given its binding; the walk stops there.
        genericBindings.push_back(binding);
    }
}
