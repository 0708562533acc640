using System;
using System.Globalization;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Navigation as scripts use it: paths, the scene's nav mesh, agents and links.
public static class NavigationChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    // No nav mesh in the scene: the queries fail softly.
    public static string WithoutNavMesh()
    {
        NavMeshPath path = new NavMeshPath();
        string answer = path.status + "," + path.corners.Length + "|";
        NavMeshHit hit;
        answer += NavMesh.Raycast(new Vector3(0, 0, 0), new Vector3(1, 0, 0), out hit, -1) + "," + F(hit.distance) + "," + hit.hit + "|";
        answer += NavMesh.SamplePosition(new Vector3(0, 0, 0), out hit, 5, -1) + "," + F(hit.distance) + "|";
        answer += NavMesh.CalculatePath(new Vector3(0, 0, 0), new Vector3(1, 1, 1), -1, path) + "|";
        Vector3[] vertices = new Vector3[7];
        int[] indices = new int[5];
        NavMesh.Triangulate(out vertices, out indices);
        answer += vertices.Length + "," + indices.Length + "|";
        NavMeshTriangulation triangulation = NavMesh.CalculateTriangulation();
        answer += triangulation.vertices.Length + "," + triangulation.indices.Length + "," + triangulation.layers.Length;
        return answer;
    }

    // The single 10 x 10 quad: paths and corners, then an agent that walks, copies and adopts paths.
    public static string OnTheQuad()
    {
        NavMeshPath path = new NavMeshPath();
        string answer = NavMesh.CalculatePath(new Vector3(1, 0, 1), new Vector3(9, 0, 9), -1, path) + "," + path.status + "," +
                        path.corners.Length + ",";
        path.ClearCorners();
        answer += path.status + "," + path.corners.Length + "|";
        NavMesh.CalculatePath(new Vector3(1, 0, 1), new Vector3(9, 0, 9), -1, path);
        NavMeshTriangulation triangulation = NavMesh.CalculateTriangulation();
        answer += triangulation.vertices.Length + "," + triangulation.indices.Length + "," + triangulation.layers.Length + "|";

        GameObject walker = new GameObject("Walker");
        walker.transform.position = new Vector3(2, 0, 2);
        NavMeshAgent agent = (NavMeshAgent)walker.AddComponent(typeof(NavMeshAgent));
        answer += agent.SetDestination(new Vector3(8, 0, 2)) + "," + agent.pathPending + "," + F(agent.destination.x) + "|";
        answer += Catch(delegate { agent.SetPath(null); }) + "|" + Catch(delegate { agent.path = null; }) + "|";
        answer += agent.SetPath(path) + "," + agent.hasPath + "," + agent.pathStatus + "," + agent.path.corners.Length + "|";
        agent.speed = -3;
        agent.avoidancePriority = 500;
        agent.obstacleAvoidanceType = ObstacleAvoidanceType.GoodQualityObstacleAvoidance;
        agent.updatePosition = false;
        answer += F(agent.speed) + "," + agent.avoidancePriority + "," + agent.obstacleAvoidanceType + "," + agent.updatePosition + "|";
        agent.SetLayerCost(2, 4);
        answer += F(agent.GetLayerCost(2)) + "," + F(agent.GetLayerCost(40)) + "|";
        NavMeshHit hit;
        answer += agent.FindClosestEdge(out hit) + "," + F(hit.distance) + "," + agent.currentOffMeshLinkData.valid + "|";
        Object.DestroyImmediate(agent);
        answer += Catch(delegate { float s = agent.speed; }) + "|" + Catch(delegate { agent.SetPath(path); });
        Object.DestroyImmediate(walker);
        return answer;
    }

    // A path a script keeps across a level change.
    static NavMeshPath kept;

    public static string KeepAPath()
    {
        kept = new NavMeshPath();
        return NavMesh.CalculatePath(new Vector3(1, 0, 1), new Vector3(9, 0, 9), -1, kept) + "," + kept.status;
    }

    public static string ReuseTheKeptPath()
    {
        return NavMesh.CalculatePath(new Vector3(1, 0, 1), new Vector3(9, 0, 9), -1, kept) + "," + kept.status + "," +
               kept.corners.Length;
    }

    // A link's end transforms and the link lookup of the link data.
    public static string Links()
    {
        GameObject holder = new GameObject("Link");
        OffMeshLink link = (OffMeshLink)holder.AddComponent(typeof(OffMeshLink));
        Transform start = new GameObject("Start").transform;
        string answer = (link.startTransform == null) + ",";
        link.startTransform = start;
        link.startTransform = start;
        answer += (link.startTransform == start) + ",";
        link.startTransform = null;
        answer += (link.startTransform == null) + "," + link.activated + "," + F(link.costOverride) + "|";
        MethodInfo lookup = typeof(OffMeshLinkData).GetMethod("GetOffMeshLinkInternal", BindingFlags.Static | BindingFlags.NonPublic);
        answer += (lookup.Invoke(null, new object[] { link.GetInstanceID() }) == (object)link) + "," +
                  (lookup.Invoke(null, new object[] { start.GetInstanceID() }) == null) + "," +
                  (new OffMeshLinkData().offMeshLink == null);
        Object.DestroyImmediate(holder);
        Object.DestroyImmediate(start.gameObject);
        return answer;
    }
}
