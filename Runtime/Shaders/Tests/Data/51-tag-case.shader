Shader "Corpus/TagCase" {
    SubShader {
        Tags { queue = transparent "IgnoreProjector" = "True" }
        Pass { Tags { "QUEUE" = "TRANSPARENT" "ignoreprojector" = "true" } }
    }
    SubShader {
        Tags { "Queue" = "Geometry+1" }
        Pass { }
    }
}
