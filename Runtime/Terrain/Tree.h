#pragma once

#include "Runtime/Objects/Scene/Component.h"

// The component a tree's game object carries (class 193). It stores nothing of its own; before its
// mesh renderer draws it gives that renderer the wind at the tree, in the tree's own space, as the
// renderer's only custom shader property.
class Tree : public Morvo::Component
{
public:
    Tree(MemoryLabel label, ObjectCreationMode mode);
    ~Tree() override;

    int GetClassIDVirtual() const override { return ClassID::Tree; }
    static constexpr int kClassID = ClassID::Tree;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // "OnWillRenderObject": the wind into the game object's MeshRenderer.
    void UpdateWind();

    // Class start-up: the message callback.
    static void InitializeClass();
};

Object* ProduceTree(MemoryLabel label, ObjectCreationMode mode);
