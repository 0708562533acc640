Shader "Corpus/ZTestLeakSetTexture" {
    SubShader {
        Pass {
            ZTest On
            SetTexture [_MainTex]
        }
    }
}
