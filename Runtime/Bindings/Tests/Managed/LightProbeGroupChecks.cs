using System;
using MorvoEngine;

// Light probe groups as scripts use them in the player.
public static class LightProbeGroupChecks
{
    // Each read is a new empty list; set lists (one, null, four million) are dropped.
    public static string Positions(LightProbeGroup group)
    {
        Vector3[] first = group.probePositions;
        group.probePositions = new Vector3[] { new Vector3 { x = 1, y = 2, z = 3 } };
        string answer = first.Length + "," + group.probePositions.Length + ",";
        group.probePositions = null;
        answer += group.probePositions.Length + ",";
        group.probePositions = new Vector3[4000000];
        Vector3[] second = group.probePositions;
        answer += second.Length + "," + object.ReferenceEquals(first, second) + "|";
        MorvoEngine.Object.DestroyImmediate(group);
        return answer + group.probePositions.Length;
    }
}
