// Tube worms, one instance a cell: the tube mesh gives the ring's unit circle in x and z and the
// ring's height 0 to 1 in y.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"

in vec3 aPos;
in ivec2 aCell;

uniform mat4 uViewProj;
uniform int uWormM;
uniform float uWormCell;
uniform vec2 uThin;  // the band over which half of them shrink away

out vec3 vN;
out vec3 vRel;
out vec3 vPos;
out vec3 vTipCol;
out float vT;
out float vSeed;

void hide()
{
    gl_Position = vec4 (0.0, 0.0, 2.0, 1.0);
    vN = vec3 (0.0, 1.0, 0.0);
    vRel = vec3 (0.0);
    vPos = vec3 (0.0);
    vTipCol = vec3 (0.0);
    vT = 0.0;
    vSeed = 0.0;
}

void main()
{
    ivec2 c = (aCell + 8 * uWormM) % uWormM;
    vec2 cen = (vec2 (aCell) + vec2 (hcell (c, 31u), hcell (c, 32u))) * uWormCell;
    vec2 pr = cen - uCamCell;
    vec4 a, b, cc;
    float gh = floorH (pr, a, b, cc);
    float field = smoothstep (0.58, 0.72, a.b) * smoothstep (0.42, 0.7, cc.g);
    float r0 = hcell (c, 33u);
    float slopeish = smoothstep (0.70, 0.92, cc.a);
    if (r0 > 0.35 * field || slopeish > 0.3)
    {
        hide();
        return;
    }

    float seed = hcell (c, 34u);
    float H = mix (0.4, 2.8, pow (hcell (c, 35u), 2.2));
    if (hcell (c, 37u) < 0.5)
        H *= clamp ((uThin.y - length (pr - uCamFrac)) / (uThin.y - uThin.x), 0.0, 1.0);
    float R = H * mix (0.028, 0.05, hcell (c, 36u));
    float t = aPos.y;
    float phase = 6.2831853 * seed;

    // The current from +x, a slow heave and a flutter, stronger toward the tip.
    vec2 curl = vec2 (0.22 + 0.10 * sin (0.7 * uTime + phase), 0.08 * cos (0.9 * uTime + 1.3 * phase)) * H;
    vec2 lat = curl * t * t + 0.04 * H * vec2 (sin (2.1 * uTime + phase + 4.0 * t), cos (1.7 * uTime + phase)) * t;

    float taper = 1.0 - 0.55 * t;
    float bulb = smoothstep (0.80, 0.90, t) * (1.0 - smoothstep (0.92, 1.0, t));
    float rr = t > 0.999 ? 0.0 : R * (taper + 0.9 * bulb);  // the closed tip

    vec3 lp = vec3 (aPos.x * rr + lat.x, t * H, aPos.z * rr + lat.y);
    vec3 wp = vec3 (pr.x + lp.x, gh + lp.y - 0.05, pr.y + lp.z);
    vN = normalize (vec3 (aPos.x, 0.25 - 0.5 * bulb, aPos.z));
    vRel = wp - uCamRel;
    vPos = wp;
    vT = t;
    vSeed = seed;
    vTipCol = seed < 0.5 ? vec3 (1.0, 0.55, 0.18) : vec3 (0.3, 0.95, 1.0);
    gl_Position = uViewProj * vec4 (wp, 1.0);
}
