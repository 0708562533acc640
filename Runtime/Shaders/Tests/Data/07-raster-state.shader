Shader "Corpus/RasterState" {
    SubShader {
        Pass { Cull Off ColorMask RGB }
        Pass { Cull [_Cull] ColorMask 0 }
        Pass { ColorMask A Offset -1, -1 }
        Pass { ColorMask Off AlphaToMask On ZWrite [_ZWrite] }
        Pass { ColorMask barg Offset [_Factor], 2 }
        Pass { GpuProgramID 42.9 LOD 150.7 }
    }
}
