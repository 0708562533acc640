// The library game's boot script: the demo's boot, built on a class of DemoLibrary.dll.
public class LibraryBoot : DemoLibrary.LevelLoader
{
    void Start()
    {
        LoadFirstLevel();
    }
}
