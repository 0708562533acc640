using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The base of every renderer component.
    public partial class Renderer : Component {}

    // Geometry the renderers draw.
    public sealed partial class Mesh : Object {}

    // Draws the mesh of its game object's mesh filter.
    public sealed partial class MeshRenderer : Renderer {}

    // Holds the mesh its game object shows.
    public sealed partial class MeshFilter : Component
    {
        // The filter's own instance of its mesh, made on first use.
        public extern Mesh mesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Mesh sharedMesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
