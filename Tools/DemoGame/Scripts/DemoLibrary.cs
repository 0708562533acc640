// A library of script code outside the game assembly: the base class of the library game's boot
// script. The player resolves it by name from the Managed folder when that class first loads.
using MorvoEngine;

namespace DemoLibrary
{
    public class LevelLoader : MonoBehaviour
    {
        protected void LoadFirstLevel()
        {
            Debug.Log("Library boot: loading level 1");
            Application.LoadLevel(1);
        }
    }
}
