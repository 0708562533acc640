#pragma once

// Drawing objects with a shader other than their material's, the sub-shader chosen by a tag the
// material's shader carries: the camera's depth textures and the deferred path's depth
// contributions. No lighting, no batching. Main thread only.

#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstdint>
#include <cstddef>

struct ReplacementRenderItem
{
    // Larger is nearer.
    float depth = 0.0f;
    std::int32_t subShaderIndex = 0;
    Material* material = nullptr;
    const VisibleEntry* visibleEntry = nullptr;
    Shader* shader = nullptr;
    std::int32_t materialIndex = 0;
    // As RenderQueueEntry::sortingKey.
    std::uint32_t sortingKey = 0;
    // What the pointers above were resolved from: a draw's report may destroy any of them.
    std::int32_t materialInstanceID = 0;
    std::int32_t rendererInstanceID = 0;
    std::int32_t shaderInstanceID = 0;
};
typedef dynamic_array<ReplacementRenderItem> ReplacementRenderItems;

// Appends the item when the replacement shader has a sub-shader for the material (null: the
// default material): sub-shader 0 with noTag, else the one whose tag value is the material
// shader's value of the tag; no value or no such sub-shader adds nothing.
void AddReplacementItem(int tagKey, Material* material, ReplacementRenderItems& items, Shader& shader, bool noTag,
                        const VisibleEntry& visibleEntry, float depth, int materialIndex, std::uint32_t sortingKey);
// Sorts (sorting layer, sorting order, sub-shader, nearest first; stable) and draws every pass of
// each item's sub-shader. Passes and draws report, and the script's log handler run by a report
// may destroy anything: once objects were destroyed after the items were made (the count of
// unregistered objects then), items whose renderer, material or shader is gone are left out, and
// the drawing ends when the current camera is gone.
void DrawReplacementItems(const Matrix4x4f& worldToCamera, ReplacementRenderItems& items,
                          std::uint64_t unregisteredAtBuild);

// The queue's entries (the current camera's view) with the shader; an empty tag name uses the
// shader's first sub-shader for every material.
void RenderQueueWithReplacement(const RenderQueue& queue, Shader& shader, const char* tagName);
// Every material of every visible entry.
void RenderVisibleWithReplacementTag(const VisibleEntry* visibleEntries, std::size_t count, Shader& shader,
                                     const char* tagName);
void RenderVisibleWithReplacement(const VisibleEntry* visibleEntries, std::size_t count, Shader& shader, int tagKey,
                                  bool noTag);
// The camera render services' entry: the output's visible entries.
void RenderOutputWithReplacement(const CullingOutput& output, Shader& shader, const char* tagName);

// The deferred path's last step: the transparent queue drawn into the depth texture and the
// depth-normals texture the deferred loop made, as the camera asks for them.
void RenderIntoDepthTextures(RenderTexture* depthSource, Camera& camera, RenderTexture* depthNormals,
                             const RenderQueue& transparentQueue, bool depthSeparate);
// The same in the shape of the loops' hook, reading what the deferred loop left on the loop.
void RenderIntoDepthTexturesOfLoop(RenderLoop& loop, RenderQueue& transparent);
