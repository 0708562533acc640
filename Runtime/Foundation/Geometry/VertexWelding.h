#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

// Merges bit-identical vertex positions. remap receives, for every old vertex, its new index; the
// vertex array is compacted in place (first occurrences keep their order) and the index buffer is
// rewritten through remap. Returns true when at least one vertex was merged; false leaves vertices
// and indices as they were (remap is then the identity). Positions that are equal as floats but
// differ in their bits (0 and -0) usually stay apart, and NaN positions never merge. Indices that
// name no vertex are left as they are. More vertices than 16-bit indices can name are refused
// (false, remap empty).
bool WeldVertexArray(dynamic_array<Vector3f>& vertices, dynamic_array<std::uint16_t>& indices,
                     dynamic_array<std::uint16_t>& remap);
