#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform sampler2D uDetail;  // two ripple slopes and an albedo variation
uniform vec2 uDetOff0;
uniform vec2 uDetOff1;

in vec3 vPos;
in vec3 vN;
in vec4 vA;
in vec4 vB;
in vec4 vC;

out vec4 fragColor;

void main()
{
    vec3 rel = vPos - uCamRel;
    float dist = length (rel);
    vec3 V = rel / dist;
    vec3 n = normalize (vN);

    vec3 d1 = 2.0 * texture (uDetail, uDetOff0 + vPos.xz / 2.6).rgb - 1.0;  // ripples
    vec3 d2 = 2.0 * texture (uDetail, uDetOff1 + vPos.xz / 0.7).rgb - 1.0;  // grit
    float df1 = exp (-dist / 38.0);
    float df2 = exp (-dist / 11.0);
    n = normalize (n + vec3 (d1.x, 0.0, d1.y) * 0.55 * df1 + vec3 (d2.x, 0.0, d2.y) * 0.30 * df2);

    float slope = 1.0 - n.y;
    vec3 sand = mix (vec3 (0.78, 0.68, 0.76), vec3 (0.84, 0.78, 0.70), vB.r);  // pale lilac to pale shell
    vec3 rock = vec3 (0.13, 0.11, 0.18);
    float rockM = clamp (smoothstep (0.22, 0.50, slope) + 0.9 * smoothstep (0.72, 0.92, vC.a), 0.0, 1.0);
    vec3 alb = mix (sand, rock, rockM) * (1.0 + 0.14 * d1.z * df1 + 0.12 * d2.z * df2);

    vec3 col = shadeGround (alb, n, vPos, rel, dist);
    col += vec3 (0.05, 0.22, 0.18) * rockM * (0.5 + 0.5 * d1.z) * 0.35;  // a faint teal crust in the hollows

    // Living sand: a few glowing specks, more of them awake after an attack.
    vec2 cellP = vPos.xz * 2.5;
    ivec2 ci = ivec2 (floor (cellP + uCamCell * 2.5));
    float hsp = hcell (ci, 77u);
    float hk = hitK (dist);
    if (hsp > 0.975 - 0.017 * (hk - 1.0))
    {
        vec2 off = vec2 (hcell (ci, 78u), hcell (ci, 79u));
        float r = length (fract (cellP) - off);
        float glow = sq (max (0.0, 1.0 - 7.0 * r)) * (0.55 + 0.45 * sin (1.7 * uTime + 200.0 * hsp)) * exp (-dist / 22.0);
        col += vec3 (0.35, 1.0, 0.95) * glow * 1.6 * hk * (1.0 - rockM);
    }

    fragColor = vec4 (applyFog (col, dist, V), 1.0);
}
