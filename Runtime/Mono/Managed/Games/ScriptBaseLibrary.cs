// A library of script base classes that a game assembly builds on; the tests leave it out of the
// data folder.
namespace ScriptBase
{
    public class BaseScript : MorvoEngine.MonoBehaviour { public int shared; }
}
