Shader "Corpus/Multi
Line
Name" {
    SubShader { Pass { Name "a
b" } }
    Wrong
}
