Shader "Corpus/Unclosed" {
    SubShader { Pass { } }
}
/* never
closed
