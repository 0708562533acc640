/*
 * Gives the class registry the size, factory and class start-up of each canvas UI class, with a
 * clean-up function where there is one.
 */
#include "Runtime/UI/UIClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/UIRenderer.h"

namespace UIClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::RectTransform,
                           {static_cast<int>(sizeof(RectTransform)), &ProduceRectTransform,
                            &RectTransform::InitializeClass, nullptr, &RectTransform::CleanupClass});
    // The renderer's start-up only registers a message callback, so there is no class state to
    // clean up and the last function stays null.
    SetClassImplementation(ClassID::UIRenderer, {static_cast<int>(sizeof(UIRenderer)), &ProduceUIRenderer,
                                                 &UIRenderer::InitializeClass, nullptr, nullptr});
    // The canvas's class start-up creates the root-canvas list and fills the frame's canvas steps.
    SetClassImplementation(ClassID::Canvas, {static_cast<int>(sizeof(Canvas)), &ProduceCanvas,
                                             &Canvas::InitializeClass, nullptr, &Canvas::CleanupClass});
}
} // namespace UIClasses
