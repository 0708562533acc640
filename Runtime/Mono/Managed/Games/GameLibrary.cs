namespace GameLibrary
{
    public class Helper { public static int Answer() { return 42; } }
}

namespace GameLibrary
{
    // Native plugin calls: the runtime finds the libraries through the player's plugin lookup.
    public class PluginCaller
    {
        [System.Runtime.InteropServices.DllImport("MorvoTestPlugin")]
        static extern int MorvoTestPluginAnswer();
        [System.Runtime.InteropServices.DllImport("MorvoMissingPlugin")]
        static extern int MorvoMissingPluginAnswer();

        public static int Answer() { return MorvoTestPluginAnswer(); }
        public static int MissingAnswer() { return MorvoMissingPluginAnswer(); }
    }
}
