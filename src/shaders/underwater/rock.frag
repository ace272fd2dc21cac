#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform float uTall;

in vec3 vN;
in vec3 vRel;
in vec3 vPos;
in float vTint;
in float vLocalY;

out vec4 fragColor;

void main()
{
    float dist = length (vRel);
    vec3 V = vRel / dist;
    vec3 n = normalize (vN);
    vec3 alb = mix (vec3 (0.14, 0.12, 0.19), vec3 (0.24, 0.20, 0.26), vTint);
    vec3 col = shadeGround (alb, n, vPos, vRel, dist) + 0.35 * alb * uFogLevel;
    col += vec3 (0.04, 0.20, 0.17) * smoothstep (0.2, 0.9, n.y) * 0.5;  // teal crust on upward faces
    if (uTall > 0.5)
    {
        // Rings of a slow pulse up the spires.
        float ring = pow (0.5 + 0.5 * sin (9.0 * vLocalY - 1.3 * uTime + 20.0 * vTint), 12.0);
        col += mix (vec3 (0.2, 1.0, 0.8), vec3 (1.0, 0.5, 0.9), vTint) * ring * 0.45
               * smoothstep (-0.3, 0.3, vLocalY) * exp (-dist / 50.0);
    }
    fragColor = vec4 (applyFog (col, dist, V), 1.0);
}
