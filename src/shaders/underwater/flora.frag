#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform float uFloraKind;

in vec3 vN;
in vec3 vRel;
in vec3 vPos;
in vec3 vCol;
in vec2 vUV;
in float vEmis;
in float vSeed;

out vec4 fragColor;

void main()
{
    bool fans = uFloraKind < 0.5;
    if (fans)
    {
        // The fan's outline, its scalloped top and its lace.
        float hw = 0.5 * (0.22 + 0.78 * sqrt (vUV.y));
        if (abs (vUV.x - 0.5) > hw)
            discard;
        if (vUV.y > 0.93 + 0.07 * sin (60.0 * vUV.x + 10.0 * vSeed))
            discard;
        vec2 q = vec2 (vUV.x - 0.5, vUV.y + 0.08);
        float ang = atan (q.x, q.y);
        float rad = length (q);
        float veins = abs (sin (11.0 * ang + 4.0 * vSeed));
        float rings = abs (sin (34.0 * rad + 6.0 * vSeed));
        if (min (veins, rings) > 0.42 && vUV.y > 0.08)
            discard;
    }

    float dist = length (vRel);
    vec3 V = vRel / dist;
    // Sheets and ribbons are lit from the side seen, thin and translucent.
    vec3 n = normalize (vN);
    if (dot (n, V) > 0.0)
        n = -n;
    vec3 nl = normalize (mix (n, vec3 (0.0, 1.0, 0.0), 0.55));

    vec3 alb = vCol;
    if (fans)
        alb = mix (alb, 1.6 * alb + vec3 (0.15, 0.05, 0.1), vUV.y * vUV.y);
    if (uFloraKind > 2.5 && uFloraKind < 3.5)
        alb = mix (alb, vec3 (0.95, 0.65, 0.25), smoothstep (0.38, 0.5, abs (vUV.x - 0.5)));

    vec3 col = shadeGround (alb, nl, vPos, vRel, dist) + 0.45 * alb * uFogLevel;
    float rim = sq (max (1.0 - abs (dot (n, V)), 0.0));
    col += 0.5 * alb * rim;
    float pulse = 0.6 + 0.4 * sin (1.7 * uTime + 50.0 * vSeed + 4.0 * vUV.y);
    col += vCol * vEmis * (1.2 + pulse) * exp (-dist / 35.0) * hitK (dist);
    fragColor = vec4 (applyFog (col, dist, V), 1.0);
}
