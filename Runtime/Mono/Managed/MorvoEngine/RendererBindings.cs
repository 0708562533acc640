namespace MorvoEngine
{
    // The base of every renderer component.
    public partial class Renderer : Component {}

    // Geometry the renderers draw.
    public sealed partial class Mesh : Object {}
}
