// Five kinds of plant (uFloraKind 0 fans, 1 bushes, 2 anemones, 3 kelp, 4 polyps), one instance a
// cell, each where its field of the floor allows.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"

in vec3 aPos;
in vec3 aNrm;
in vec3 aCol;
in vec2 aUV;
in float aFlag;  // motion class: 0 still, 1 sways, 2 sways and curls; plus 10 for emissive vertices
in ivec2 aCell;

uniform mat4 uViewProj;
uniform int uFloraM;
uniform float uFloraCell;
uniform float uFloraKind;
uniform float uFloraDensity;
uniform vec2 uFloraSize;
uniform float uSpeed;
uniform vec2 uThin;

out vec3 vN;
out vec3 vRel;
out vec3 vPos;
out vec3 vCol;
out vec2 vUV;
out float vEmis;
out float vSeed;

float fieldFor (float kind, vec4 a, vec4 b, vec4 c)
{
    if (kind < 0.5)  // fans: a band
        return smoothstep (0.50, 0.60, b.g) * (1.0 - smoothstep (0.62, 0.72, b.g));
    if (kind < 1.5)  // bushes: the uplands
        return smoothstep (0.60, 0.75, a.r) * smoothstep (0.45, 0.65, c.b);
    if (kind < 2.5)  // anemones: another band
        return smoothstep (0.28, 0.40, b.g) * (1.0 - smoothstep (0.42, 0.50, b.g));
    if (kind < 3.5)  // kelp: clumps
        return smoothstep (0.62, 0.72, b.r) * smoothstep (0.52, 0.75, c.g);
    return smoothstep (0.50, 0.65, c.r) * smoothstep (0.40, 0.60, b.b);  // polyps: patches
}

void hide()
{
    gl_Position = vec4 (0.0, 0.0, 2.0, 1.0);
    vN = vec3 (0.0, 1.0, 0.0);
    vRel = vec3 (0.0);
    vPos = vec3 (0.0);
    vCol = vec3 (0.0);
    vUV = vec2 (0.0);
    vEmis = 0.0;
    vSeed = 0.0;
}

void main()
{
    ivec2 c = (aCell + 8 * uFloraM) % uFloraM;
    vec2 cen = (vec2 (aCell) + vec2 (hcell (c, 41u), hcell (c, 42u))) * uFloraCell;
    vec2 pr = cen - uCamCell;
    float r0 = hcell (c, 43u);
    float far = length (pr - uCamFrac);
    if (r0 > uFloraDensity || far > 70.0)
    {
        hide();
        return;
    }

    vec4 la, lb, lc;
    float gh = floorH (pr, la, lb, lc);
    float field = fieldFor (uFloraKind, la, lb, lc);
    float mound = smoothstep (0.70, 0.92, lc.a);
    bool bushOrAnemone = uFloraKind > 0.5 && uFloraKind < 2.5;
    if (r0 > field * uFloraDensity || (bushOrAnemone && mound > 0.3) || far > 70.0)
    {
        hide();
        return;
    }

    float seed = hcell (c, 44u);
    float H = mix (uFloraSize.x, uFloraSize.y, pow (hcell (c, 45u), 1.5));
    if (hcell (c, 47u) < 0.5)
        H *= clamp ((uThin.y - far) / (uThin.y - uThin.x), 0.0, 1.0);
    float yaw = 6.2831853 * hcell (c, 46u);
    float phase = 6.2831853 * seed;
    float emis = step (9.5, aFlag);
    float motion = aFlag - 10.0 * emis;
    float v = aUV.y;
    vec3 lp = aPos;
    vec3 ln = aNrm;

    if (motion > 1.5)
    {
        // Tentacles close when the vehicle is near, or pushes a bow wave at speed.
        vec3 here = vec3 (pr.x, gh, pr.y) - uCamRel;
        float d = length (here);
        float curl = max (smoothstep (7.0, 2.5, d), smoothstep (14.0, 5.0, d) * smoothstep (3.0, 9.0, uSpeed));
        float k = curl * v;
        lp.xz *= 1.0 - 0.72 * k * v;
        lp.y = lp.y * (1.0 - 0.45 * k) + 0.05 * k;
        lp.xz += 0.05 * vec2 (sin (2.6 * uTime + phase + 7.0 * v + 9.0 * aUV.x), cos (2.1 * uTime + 1.3 * phase + 6.0 * v)) * v * (1.0 - curl);
    }
    if (motion > 0.5)
    {
        vec2 curl2 = vec2 (0.16 + 0.08 * sin (0.7 * uTime + phase), 0.06 * cos (0.9 * uTime + 1.3 * phase));
        vec2 lat = curl2 * v * v + 0.03 * vec2 (sin (2.3 * uTime + phase + 5.0 * v), cos (1.9 * uTime + phase)) * v;
        if (uFloraKind > 2.5 && uFloraKind < 3.5)  // kelp waves along its length
            lat += 0.07 * vec2 (sin (1.3 * uTime + phase + 6.0 * v), cos (1.1 * uTime + phase + 5.0 * v)) * v;
        lp.xz += lat;
    }

    lp *= H;
    float cy = cos (yaw), sy = sin (yaw);
    lp.xz = vec2 (cy * lp.x - sy * lp.z, sy * lp.x + cy * lp.z);
    ln.xz = vec2 (cy * ln.x - sy * ln.z, sy * ln.x + cy * ln.z);
    vec3 wp = vec3 (pr.x + lp.x, gh + lp.y - 0.03, pr.y + lp.z);
    vN = ln;
    vRel = wp - uCamRel;
    vPos = wp;
    vCol = aCol;
    vUV = aUV;
    vEmis = emis;
    vSeed = seed;
    gl_Position = uViewProj * vec4 (wp, 1.0);
}
