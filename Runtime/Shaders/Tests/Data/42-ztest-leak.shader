Shader "Corpus/ZTestLeak" {
    SubShader {
        Pass {
            ZTest On
            Cull Back
            AlphaTest Less 0.5
            ZWrite Off
        }
    }
}
