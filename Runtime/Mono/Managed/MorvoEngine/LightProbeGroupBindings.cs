using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Where light probes were placed when the level was made; the player keeps no positions.
    public sealed class LightProbeGroup : Behaviour
    {
        public extern Vector3[] probePositions { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
