// Mesh prototypes: render data from a prefab's mesh filter and single-material renderer.
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <functional>
#include <iterator>

namespace
{
// The helpers take switches for the parts a usable prefab needs, so a test can leave out one part
// at a time and see the prototype turned down for that reason alone.
class DetailMeshPrototypeTest : public TerrainTest
{
protected:
    // A three-vertex mesh with positions, texture coordinates and one triangle, as asked.
    static Mesh* MakeMesh(bool uvs, bool triangles)
    {
        auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        const Vector2f coordinates[3] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)};
        const std::uint16_t indices[3] = {0, 1, 2};
        // The positions come first because the coordinates and the indices refer to these three
        // vertices.
        mesh->SetVertices(positions, 3);
        if (uvs)
            mesh->SetUV(0, coordinates, 3);
        if (triangles)
            mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit);
        return mesh;
    }

    // A prefab with a mesh filter (showing `mesh`) and a mesh renderer with `materials` materials.
    static GameObject* MakePrefab(Mesh* mesh, int materials, bool filter = true)
    {
        // Without a filter the mesh argument goes unused, but the renderer stays, so only the
        // missing filter can make the prefab unusable.
        GameObject* prefab = filter ? MakeGameObject("Rock", {ClassID::Transform, ClassID::MeshFilter, ClassID::MeshRenderer})
                                    : MakeGameObject("Rock", {ClassID::Transform, ClassID::MeshRenderer});
        if (filter)
            prefab->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        // The lookup goes by the base class, which finds the mesh renderer added above.
        auto* renderer = static_cast<Renderer*>(prefab->FindComponentDerivedFrom(ClassID::Renderer));
        // The slots are made before the loop fills them by index.
        renderer->SetMaterialCount(materials);
        for (int i = 0; i < materials; ++i)
        {
            auto* material = static_cast<Material*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
            material->Reset();
            renderer->SetMaterial(PPtr<Material>(material), i);
        }
        return prefab;
    }

    // Any object is accepted, not just a GameObject: the link is built from the bare instance ID,
    // which lets a case point it at a texture.
    static DetailPrototype MeshPrototype(Object* prefab)
    {
        DetailPrototype prototype;
        prototype.prototype = PPtr<GameObject>(prefab->GetInstanceID());
        prototype.usePrototypeMesh = 1;
        prototype.renderMode = kDetailVertexLit;
        return prototype;
    }
};

TEST_F(DetailMeshPrototypeTest, MeshPrototypesTakeTheirPrefabsMeshOrNothing)
{
    DetailDatabase& details = MakeTerrainData()->GetDetailDatabase();
    Texture2D* texture = MakeTexture(8, 8, kTexFormatARGB32, false, ColorRGBA8(1, 2, 3, 4));
    GameObject* destroyed = MakePrefab(MakeMesh(true, true), 1);
    // The ID is read while the prefab still exists. The check after the destruction makes sure the
    // link really leads nowhere when the case uses it.
    const std::int32_t destroyedID = destroyed->GetInstanceID();
    DestroyGameObjectHierarchy(*destroyed);
    ASSERT_EQ(FindObjectByInstanceID(destroyedID), nullptr);

    struct Case
    {
        const char* name;
        // Each case builds its objects only when the loop calls it, so the table itself creates
        // nothing.
        std::function<DetailPrototype()> make;
        bool usable;
    };
    // The first case is the complete prefab, and the others each spoil one thing about it or its
    // link, so a failure names the condition that was missed.
    const Case cases[] = {
        {"usable", [&] { return MeshPrototype(MakePrefab(MakeMesh(true, true), 1)); }, true},
        {"two materials", [&] { return MeshPrototype(MakePrefab(MakeMesh(true, true), 2)); }, false},
        {"no mesh filter", [&] { return MeshPrototype(MakePrefab(nullptr, 1, false)); }, false},
        {"no mesh", [&] { return MeshPrototype(MakePrefab(nullptr, 1)); }, false},
        {"empty mesh",
         [&] {
             Mesh* empty = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
             empty->Reset();
             return MeshPrototype(MakePrefab(empty, 1));
         },
         false},
        {"no texture coordinates", [&] { return MeshPrototype(MakePrefab(MakeMesh(false, true), 1)); }, false},
        {"no triangles", [&] { return MeshPrototype(MakePrefab(MakeMesh(true, false), 1)); }, false},
        {"prefab link names a texture", [&] { return MeshPrototype(texture); }, false},
        {"destroyed prefab",
         [&] {
             // This prototype is put together by hand because MeshPrototype would ask the deleted
             // prefab for its ID.
             DetailPrototype prototype;
             prototype.prototype = PPtr<GameObject>(destroyedID);
             prototype.usePrototypeMesh = 1;
             return prototype;
         },
         false},
    };
    dynamic_array<DetailPrototype> prototypes;
    // The prototypes go in the order of the cases, so entry i of the result belongs to case i.
    for (const Case& c : cases)
        prototypes.push_back(c.make());
    // Setting the list is what fills in the render data; the checks below read it back from the
    // database's own copy.
    details.SetDetailPrototypes(prototypes);
    const dynamic_array<DetailPrototype>& out = details.GetDetailPrototypes();
    // A prototype that cannot be used stays in the list with no vertices. Removing it would shift
    // the ones after it, and patches refer to prototypes by position.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(!out[i].vertices.empty(), cases[i].usable) << cases[i].name;

    // A mesh without colours or normals: white colours, up normals; its coordinates stay where
    // they were, as its material has no texture to pack.
    const DetailPrototype& usable = out[0];
    // The checks after this one index into the arrays, so a wrong size has to end the test here.
    ASSERT_EQ(usable.vertices.size(), 3u);
    EXPECT_EQ(usable.colors[2], ColorRGBA8(255, 255, 255, 255));
    EXPECT_EQ(usable.normals[1], Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(usable.uvs[1], Vector2f(1.0f, 0.0f));
    // One triangle gives three entries, as the array holds vertex indices.
    EXPECT_EQ(usable.triangles.size(), 3u);
}
} // namespace
