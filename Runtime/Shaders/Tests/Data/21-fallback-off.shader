Shader "Corpus/FallbackOff" {
    SubShader { Pass { } }
    FallBack Off
}
