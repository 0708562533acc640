Shader "Corpus/BracketNames" {
    SubShader {
        Pass {
            Color [_Tint (main, alt).x]
            ZWrite [#z_write]
            Cull [_Cull9]
        }
    }
}
