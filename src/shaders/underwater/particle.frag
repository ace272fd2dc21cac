// Premultiplied discs (snow, silt) and rings with a highlight (bubbles).
#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform float uKind;

in vec2 vUv;
in float vA;
in float vF;
in vec3 vCol;

out vec4 fragColor;

void main()
{
    vec2 d = 2.0 * vUv - 1.0;
    float r = length (d);
    float a;
    vec3 colour;
    if (uKind > 1.5)
    {
        float ring = smoothstep (0.60, 0.82, r) * (1.0 - smoothstep (0.88, 1.0, r));
        float hi = smoothstep (0.30, 0.0, length (d - vec2 (-0.32, 0.36)));  // a highlight up and left
        float lens = 0.10 * (1.0 - smoothstep (0.0, 0.75, r));
        a = (0.75 * ring + hi + lens) * vA;
        colour = mix (vCol, waterColour (vec3 (0.0, 1.0, 0.0)), 0.25);
    }
    else
    {
        a = smoothstep (1.0, 0.25, r) * vA;
        if (uKind > 0.5)
            a *= 0.7 + 0.3 * smoothstep (0.6, 0.0, r);
        colour = vCol;
    }
    fragColor = vec4 (colour * a, a);
}
