// Scripts whose base class lives in ScriptBaseLibrary.dll, beside one that needs only the engine.
namespace BrokenBase
{
    public class DerivedScript : ScriptBase.BaseScript { }
    public class AnotherDerivedScript : ScriptBase.BaseScript { }
    public class Standalone : MorvoEngine.MonoBehaviour { }
}
