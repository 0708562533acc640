Shader "Corpus/TrailingText" {
    SubShader { Pass { } }
}
Shader "Second" { }
