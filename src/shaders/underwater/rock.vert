// Boulders and spires, one instance a cell of the kind's field; the mesh holds two rocks of 240
// vertices and each cell draws one of them.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"

in vec3 aPos;
in vec3 aNrm;
in ivec2 aCell;

uniform mat4 uViewProj;
uniform int uRockM;      // the kind's cell period
uniform float uRockCell;  // cell size, metres
uniform float uRockProb;
uniform vec2 uRockSize;
uniform float uTall;      // 0 boulders, 1 spires

out vec3 vN;
out vec3 vRel;
out vec3 vPos;
out float vTint;
out float vLocalY;

void hide()
{
    gl_Position = vec4 (0.0, 0.0, 2.0, 1.0);
    vN = vec3 (0.0, 1.0, 0.0);
    vRel = vec3 (0.0);
    vPos = vec3 (0.0);
    vTint = 0.0;
    vLocalY = 0.0;
}

void main()
{
    ivec2 c = (aCell + 8 * uRockM) % uRockM;
    float r0 = hcell (c, 11u);
    int cellVariant = hcell (c, 19u) < 0.5 ? 0 : 1;
    if (r0 > uRockProb || gl_VertexID / 240 != cellVariant)
    {
        hide();
        return;
    }

    vec2 cen = (vec2 (aCell) + vec2 (hcell (c, 12u), hcell (c, 13u))) * uRockCell;
    vec2 pr = cen - uCamCell;
    vec4 a, b, cc;
    float gh = floorH (pr, a, b, cc);
    float fieldOk = uTall > 0.5 ? smoothstep (0.55, 0.7, b.r) : 1.0;
    if (r0 > uRockProb * fieldOk)
    {
        hide();
        return;
    }

    float s = mix (uRockSize.x, uRockSize.y, sq (hcell (c, 14u)));
    vec3 h = vec3 (hcell (c, 15u), hcell (c, 16u), hcell (c, 17u));
    vec3 sc = uTall > 0.5 ? s * vec3 (0.22 + 0.12 * h.x, 1.0 + 0.9 * h.y, 0.22 + 0.12 * h.z)
                          : s * vec3 (0.7 + 0.6 * h.x, 0.5 + 0.5 * h.y, 0.7 + 0.6 * h.z);

    float ang = 6.2831853 * hcell (c, 18u);
    float ca = cos (ang), sa = sin (ang);
    vec3 lp = aPos * sc;
    vec3 ln = normalize (aNrm / sc);
    lp.xz = vec2 (ca * lp.x - sa * lp.z, sa * lp.x + ca * lp.z);
    ln.xz = vec2 (ca * ln.x - sa * ln.z, sa * ln.x + ca * ln.z);

    float sink = (uTall > 0.5 ? 0.55 : 0.3) * sc.y;
    vec3 wp = vec3 (pr.x + lp.x, gh + lp.y - sink, pr.y + lp.z);
    vN = ln;
    vRel = wp - uCamRel;
    vPos = wp;
    vTint = hcell (c, 20u);
    vLocalY = (lp.y - sink) / max (sc.y, 0.01);
    gl_Position = uViewProj * vec4 (wp, 1.0);
}
