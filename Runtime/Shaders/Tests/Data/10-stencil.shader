Shader "Corpus/Stencil" {
    SubShader {
        Pass {
            Stencil {
                Ref 2
                ReadMask 3
                WriteMask [_WriteMask]
                Comp Equal
                Pass Replace
                Fail Zero
                ZFail IncrWrap
            }
        }
        Pass {
            Stencil {
                CompFront Always PassFront Keep FailFront Invert ZFailFront DecrSat
                CompBack Never PassBack IncrSat FailBack DecrWrap ZFailBack [_ZFailBack]
                Comp [_Comp]
            }
        }
    }
}
