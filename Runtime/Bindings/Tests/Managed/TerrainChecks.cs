using System;
using System.Globalization;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Terrain assets, the terrain component, trees and wind zones as scripts use them.
public static class TerrainChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    // A private internal call called as the managed wrappers would not: with the script's own sizes.
    static string CallHidden(Object target, string name, params object[] arguments)
    {
        MethodInfo method = target.GetType().GetMethod(name, BindingFlags.Instance | BindingFlags.NonPublic);
        try
        {
            method.Invoke(target, arguments);
            return "ok";
        }
        catch (TargetInvocationException e)
        {
            return e.InnerException.GetType().FullName + ": " + e.InnerException.Message;
        }
    }

    public static string Heights()
    {
        TerrainData data = new TerrainData();
        data.heightmapResolution = 33;
        data.size = new Vector3 { x = 64, y = 10, z = 32 };
        string answer = data.heightmapWidth + "," + data.heightmapHeight + "," + data.heightmapResolution + "," +
                        F(data.heightmapScale.x) + "," + F(data.size.y) + "|";
        answer += data.GetHeights(0, 0, 33, 33).Length + "|";
        answer += Catch(delegate { data.GetHeights(0, 0, 34, 33); }) + "|";
        answer += Catch(delegate { data.GetHeights(5, 0, -3, 1); }) + "|";
        // Element (row y, column x) is the sample at (x + xBase, y + yBase).
        float[,] block = new float[2, 3];
        block[1, 2] = 0.5f;
        data.SetHeights(4, 6, block);
        float[,] back = data.GetHeights(4, 6, 3, 2);
        answer += F(back[1, 2]) + "," + F(back[0, 2]) + "," + F(data.GetHeight(6, 7)) + "|";
        answer += CallHidden(data, "Internal_SetHeights", 0, 0, 10, 10, new float[2, 2]) + "|";
        answer += CallHidden(data, "Internal_SetHeightsDelayLOD", 0, 0, 1, 1, null) + "|";
        answer += F(data.GetInterpolatedHeight(float.NaN, 2e30f)) + "," + F(data.GetSteepness(float.NaN, -1e30f));
        Object.DestroyImmediate(data);
        return answer;
    }

    public static string Details()
    {
        TerrainData data = new TerrainData();
        data.SetDetailResolution(1 << 20, 8);
        string answer = data.detailResolution + "," + data.detailWidth + "|";
        data.SetDetailResolution(64, 8);
        answer += Catch(delegate { data.GetDetailLayer(0, 0, -1, 4, 0); }) + "|";
        answer += Catch(delegate { data.GetDetailLayer(0, 0, 100000, 100000, 0); }) + "|";
        DetailPrototype grass = new DetailPrototype();
        grass.minWidth = 3;
        grass.renderMode = DetailRenderMode.VertexLit;
        grass.healthyColor = new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 };
        data.detailPrototypes = new DetailPrototype[] { grass };
        DetailPrototype back = data.detailPrototypes[0];
        answer += data.detailPrototypes.Length + "," + F(back.minWidth) + "," + back.renderMode + "," + F(back.healthyColor.b) + "," +
                  F(back.maxWidth) + "|";
        int[,] layer = new int[2, 3];
        layer[1, 2] = 7;
        data.SetDetailLayer(10, 20, 0, layer);
        int[,] read = data.GetDetailLayer(10, 20, 3, 2, 0);
        answer += read[1, 2] + "," + read[0, 0] + "," + data.GetSupportedLayers(0, 0, 64, 64).Length + "|";
        answer += CallHidden(data, "Internal_SetDetailLayer", 0, 0, 50, 50, 0, new int[3, 3]) + "|";
        answer += Catch(delegate { data.detailPrototypes = new DetailPrototype[] { grass, null }; }) + "," +
                  data.detailPrototypes.Length + "|";
        data.detailPrototypes = null;
        answer += data.detailPrototypes.Length;
        Object.DestroyImmediate(data);
        return answer;
    }

    public static string Trees()
    {
        TerrainData data = new TerrainData();
        TreeInstance[] none = data.treeInstances;
        string answer = (none != null) + "," + none.Length + "|";
        answer += Catch(delegate { data.treeInstances = null; }) + "|";
        TreePrototype prototype = new TreePrototype();
        prototype.bendFactor = 2.5f;
        data.treePrototypes = new TreePrototype[] { prototype };
        TreeInstance tree = new TreeInstance();
        tree.position = new Vector3 { x = 0.5f, y = 0, z = 0.25f };
        tree.widthScale = 1;
        tree.heightScale = 1;
        data.treeInstances = new TreeInstance[] { tree, tree };
        TreeInstance[] back = data.treeInstances;
        answer += back.Length + "," + F(back[1].position.z) + "," + data.treePrototypes.Length + "," +
                  F(data.treePrototypes[0].bendFactor) + "," + (data.treePrototypes[0].prefab == null) + "|";
        data.treePrototypes = null;
        answer += data.treePrototypes.Length + "," + data.treeInstances.Length + "|";
        answer += Catch(delegate { data.treePrototypes = new TreePrototype[] { null }; });
        Object.DestroyImmediate(data);
        return answer;
    }

    public static string Alphamaps()
    {
        TerrainData data = new TerrainData();
        data.alphamapResolution = 16;
        data.splatPrototypes = new SplatPrototype[] { new SplatPrototype() };
        string answer = data.alphamapLayers + "," + data.alphamapWidth + "," + data.splatPrototypes.Length + "," +
                        F(data.splatPrototypes[0].tileSize.x) + "|";
        answer += Catch(delegate { data.GetAlphamaps(-1, 0, 1, 1); }) + "|";
        answer += (data.GetAlphamaps(0, 0, 100000, 100000) == null) + "|";
        float[,,] map = data.GetAlphamaps(2, 3, 4, 5);
        answer += map.GetLength(0) + "x" + map.GetLength(1) + "x" + map.GetLength(2) + "|";
        answer += CallHidden(data, "Internal_SetAlphamaps", 0, 0, 8, 8, new float[2, 2, 1]) + "|";
        answer += Catch(delegate { data.splatPrototypes = new SplatPrototype[] { null }; });
        Object.DestroyImmediate(data);
        return answer;
    }

    public static string Component()
    {
        GameObject go = new GameObject("Land");
        Terrain terrain = (Terrain)go.AddComponent(typeof(Terrain));
        TerrainData data = new TerrainData();
        data.heightmapResolution = 33;
        data.size = new Vector3 { x = 32, y = 10, z = 32 };
        terrain.terrainData = data;
        string answer = (Terrain.activeTerrain == terrain) + "," + Terrain.activeTerrains.Length + "," +
                        (terrain.terrainData == data) + "|";
        int size = terrain.lightmapSize;
        terrain.lightmapSize = size + 100;
        terrain.castShadows = false;
        terrain.detailObjectDensity = 4;
        terrain.treeDistance = -7;
        answer += (terrain.lightmapSize == size) + "," + terrain.castShadows + "," + F(terrain.detailObjectDensity) + "," +
                  F(terrain.treeDistance) + "|";
        terrain.materialTemplate = null;
        answer += (terrain.materialTemplate == null) + "," + F(terrain.SampleHeight(new Vector3 { x = float.NaN })) + "|";
        go.SetActive(false);
        answer += (Terrain.activeTerrain == null) + "," + Terrain.activeTerrains.Length + "|";
        go.SetActive(true);
        answer += (Terrain.activeTerrain == terrain) + "|";
        Object.DestroyImmediate(go);
        answer += (Terrain.activeTerrain == null) + "," + Terrain.activeTerrains.Length;
        Object.DestroyImmediate(data);
        return answer;
    }

    public static string TreeAndWindZone()
    {
        GameObject go = new GameObject("Wind");
        WindZone zone = (WindZone)go.AddComponent(typeof(WindZone));
        zone.radius = -3;
        zone.mode = WindZoneMode.Spherical;
        zone.windPulseFrequency = float.NaN;
        string answer = F(zone.radius) + "," + zone.mode + "," + F(zone.windPulseFrequency) + "|";
        Tree tree = (Tree)go.AddComponent(typeof(Tree));
        tree.data = go;
        answer += (tree.data == null) + "|";
        Object.DestroyImmediate(go);
        answer += Catch(delegate { object d = tree.data; }) + "|" + Catch(delegate { float r = zone.radius; });
        return answer;
    }

    // A terrain as a loaded scene holds it: the stored asset field is filled while the object is
    // inactive (as the loader does), then the object is enabled. Kept for the native side to look at.
    static GameObject s_Loaded;
    static TerrainData s_LoadedData;

    public static string EnableStoredTerrain()
    {
        s_Loaded = new GameObject("Loaded");
        s_Loaded.SetActive(false);
        Terrain terrain = (Terrain)s_Loaded.AddComponent(typeof(Terrain));
        s_LoadedData = new TerrainData();
        s_LoadedData.heightmapResolution = 33;
        typeof(Terrain).GetField("m_TerrainData", BindingFlags.Instance | BindingFlags.NonPublic).SetValue(terrain, s_LoadedData);
        typeof(Terrain).GetField("m_TreeDistance", BindingFlags.Instance | BindingFlags.NonPublic).SetValue(terrain, 123f);
        string answer = (Terrain.activeTerrain == null) + "|";
        s_Loaded.SetActive(true);
        answer += (Terrain.activeTerrain == terrain) + "," + (terrain.terrainData == s_LoadedData) + "," + F(terrain.treeDistance) + "|";
        // The asset tells its users; the component hands the flags to its instance.
        s_LoadedData.SetHeights(0, 0, new float[1, 1] { { 1 } });
        return answer;
    }

    public static string DestroyStoredTerrain()
    {
        Object.DestroyImmediate(s_Loaded);
        Object.DestroyImmediate(s_LoadedData);
        return (Terrain.activeTerrain == null) + "," + Terrain.activeTerrains.Length;
    }

    // A component that never woke (its object stayed inactive) hears no OnDestroy: the instance it
    // made outlives the object, and must not reach the object through it.
    public static string TerrainOfAnObjectDestroyedWhileInactive()
    {
        GameObject go = new GameObject("Asleep");
        go.SetActive(false);
        Terrain terrain = (Terrain)go.AddComponent(typeof(Terrain));
        terrain.treeDistance = 9;
        Object.DestroyImmediate(go);
        Vector3 position = terrain.GetPosition();
        return F(position.x) + "," + F(terrain.treeDistance) + "," + F(terrain.SampleHeight(new Vector3())) + "," +
               Catch(delegate { terrain.Flush(); });
    }

    // A user whose script destroys the asset when it hears of a change: the call that told it
    // reads nothing of the asset afterwards.
    public static string AssetDestroyedByItsUser()
    {
        string answer = "";
        for (int round = 0; round < 2; ++round)
        {
            GameObject go = new GameObject("User");
            Terrain terrain = (Terrain)go.AddComponent(typeof(Terrain));
            TerrainDataDestroyer destroyer = (TerrainDataDestroyer)go.AddComponent(typeof(TerrainDataDestroyer));
            TerrainData data = new TerrainData();
            data.heightmapResolution = 33;
            data.treePrototypes = new TreePrototype[] { new TreePrototype() };
            terrain.terrainData = data;
            destroyer.target = data;
            if (round == 0)
                data.SetHeights(0, 0, new float[2, 2]);
            else
                data.treeInstances = new TreeInstance[1];
            answer += (data == null) + "," + destroyer.heard + ",";
            Object.DestroyImmediate(go);
        }
        return answer;
    }

    static Terrain[] s_LevelTerrains;
    static TerrainLightmapShiftListener s_Listener;
    static TerrainData s_LevelData;

    // The script components of an additively loaded level, by instance ID: three terrains and a
    // user script.
    public static string LevelTerrainsForLightmapShift()
    {
        s_LevelData = new TerrainData();
        int[] indices = { 1, -1, 254 };
        s_LevelTerrains = new Terrain[indices.Length];
        string answer = "";
        for (int i = 0; i < indices.Length; ++i)
        {
            GameObject go = new GameObject("Level terrain");
            go.SetActive(false);
            Terrain terrain = (Terrain)go.AddComponent(typeof(Terrain));
            typeof(Terrain).GetField("m_TerrainData", BindingFlags.Instance | BindingFlags.NonPublic).SetValue(terrain, s_LevelData);
            typeof(Terrain).GetField("m_LightmapIndex", BindingFlags.Instance | BindingFlags.NonPublic).SetValue(terrain, indices[i]);
            go.SetActive(true);
            s_LevelTerrains[i] = terrain;
            answer += terrain.GetInstanceID() + ",";
        }
        s_Listener = (TerrainLightmapShiftListener)new GameObject("Level script").AddComponent(typeof(TerrainLightmapShiftListener));
        return answer + s_Listener.GetInstanceID();
    }

    public static string LevelTerrainLightmapIndices()
    {
        string answer = "";
        foreach (Terrain terrain in s_LevelTerrains)
        {
            answer += (answer.Length > 0 ? "," : "") + terrain.lightmapIndex;
            Object.DestroyImmediate(terrain.gameObject);
        }
        answer += "|" + s_Listener.heard;
        Object.DestroyImmediate(s_Listener.gameObject);
        Object.DestroyImmediate(s_LevelData);
        return answer;
    }
}

public static class TerrainDestructionChecks
{
    // Every call that tells the asset's users of a change, with a user whose script destroys the
    // asset when it hears of it: for each, whether the asset is gone, how many notices the user
    // heard and whether the call raised.
    public static string AssetDestroyedByItsUserFromEveryNotice()
    {
        Action<TerrainData>[] calls = {
            d => d.heightmapResolution = 65,
            d => d.size = new Vector3(10, 20, 30),
            d => d.SetHeights(0, 0, new float[2, 2]),
            d => d.SetHeightsDelayLOD(0, 0, new float[2, 2]),
            d => d.SetDetailResolution(64, 8),
            d => d.detailPrototypes = new DetailPrototype[] { new DetailPrototype() },
            d => { d.SetDetailResolution(64, 8); d.SetDetailLayer(0, 0, 0, new int[,] { { 1, 2 }, { 3, 4 } }); },
            d => d.treePrototypes = new TreePrototype[] { new TreePrototype() },
            d => d.treeInstances = new TreeInstance[1],
            d => d.RefreshPrototypes(),
            d => d.SetAlphamaps(0, 0, new float[2, 2, 1]),
            d => d.alphamapResolution = 64,
            d => d.baseMapResolution = 64,
            d => d.splatPrototypes = new SplatPrototype[] { new SplatPrototype() },
        };
        string answer = "";
        foreach (Action<TerrainData> call in calls)
        {
            GameObject go = new GameObject("User");
            Terrain terrain = (Terrain)go.AddComponent(typeof(Terrain));
            TerrainDataDestroyer destroyer = (TerrainDataDestroyer)go.AddComponent(typeof(TerrainDataDestroyer));
            TerrainData data = new TerrainData();
            data.heightmapResolution = 33;
            data.treePrototypes = new TreePrototype[] { new TreePrototype() };
            data.detailPrototypes = new DetailPrototype[] { new DetailPrototype() };
            data.splatPrototypes = new SplatPrototype[] { new SplatPrototype() };
            terrain.terrainData = data;
            destroyer.target = data;
            destroyer.heard = 0;
            string raised = "";
            try { call(data); } catch (Exception e) { raised = " " + e.GetType().Name; }
            answer += (data == null ? "gone" : "kept") + " " + destroyer.heard + raised + ";";
            if (data != null)
                Object.DestroyImmediate(data);
            Object.DestroyImmediate(go);
        }
        return answer;
    }

    // The user's script destroys the asset again when the asset tells it that it goes: the asset
    // is destroyed once.
    public static string AssetDestroyedAgainFromItsOwnLastNotice()
    {
        GameObject go = new GameObject("User");
        Terrain terrain = (Terrain)go.AddComponent(typeof(Terrain));
        TerrainDataDestroyer destroyer = (TerrainDataDestroyer)go.AddComponent(typeof(TerrainDataDestroyer));
        TerrainData data = new TerrainData();
        data.heightmapResolution = 33;
        terrain.terrainData = data;
        destroyer.target = data;
        Object.DestroyImmediate(data);
        string answer = (data == null) + "," + destroyer.heard;
        Object.DestroyImmediate(go);
        return answer;
    }
}

public class TerrainLightmapShiftListener : MonoBehaviour
{
    public int heard;

    void ShiftLightmapIndex(int offset) { heard += offset; }
}

public class TerrainDataDestroyer : MonoBehaviour
{
    public TerrainData target;
    public int heard;

    void OnTerrainChanged(int flags)
    {
        ++heard;
        TerrainData doomed = target;
        target = null;
        if (doomed != null)
            Object.DestroyImmediate(doomed);
    }
}
