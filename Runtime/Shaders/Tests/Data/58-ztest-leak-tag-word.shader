Shader "Corpus/ZTestLeakTagWord" {
    SubShader {
        Pass { Tags { Mode = Less } }
        Pass {
            ZTest On
            Tags { Mode = Less }
        }
    }
}
