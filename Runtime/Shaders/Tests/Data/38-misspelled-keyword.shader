Shader "Corpus/Misspelled" {
    SubShader {
        Pass {
            ZWrite Off
            ZWrites Off
        }
    }
}
