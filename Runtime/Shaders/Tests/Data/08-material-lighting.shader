Shader "Corpus/MaterialLighting" {
    SubShader {
        Pass {
            Material {
                Diffuse [_Color]
                Ambient (0.2, 0.2, 0.2, 1)
                Specular (1, 1, 1)
                Emission ([_EmR], 0, 0, 1)
                Shininess [_Shininess]
            }
            Lighting On
            SeparateSpecular On
            Color (1, 0, 0, 0.5)
        }
        Pass { Lighting Off Color [_Tint] }
    }
}
