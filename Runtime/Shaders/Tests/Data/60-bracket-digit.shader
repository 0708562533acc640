Shader "Corpus/BracketDigit" {
    SubShader {
        Pass {
            Cull [9Bad]
        }
    }
}
