using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Replaces the scene's sky for the camera on the same game object.
    public sealed class Skybox : Behaviour
    {
        public extern Material material { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
