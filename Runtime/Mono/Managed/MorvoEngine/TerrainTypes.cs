namespace MorvoEngine
{
    // The terrain asset, so wrappers of terrain data carry their class. Its members come with the
    // terrain bindings.
    public partial class TerrainData : Object {}
}
