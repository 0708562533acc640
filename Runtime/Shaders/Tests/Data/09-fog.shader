Shader "Corpus/Fog" {
    SubShader {
        Pass { Fog { Mode Off } }
        Pass { Fog { Mode Linear Color (1, 1, 1, 1) Range 10, 100 Density 0.5 } }
        Pass { Fog { Color [_FogColor] Mode Exp2 Density [_FogDensity] } }
        Pass { Fog { Mode Global } }
    }
}
