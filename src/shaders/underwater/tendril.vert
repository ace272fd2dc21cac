// Ten tendrils a jelly, each a ribbon facing the eye; one instance a jelly record.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"
#include "underwater/light.glsl"
#include "underwater/jelly.glsl"

in vec3 aTSI;  // t along the tendril 0 to 1, the ribbon's side 0 or 1, the tendril's index

uniform vec3 uCamR;
uniform vec3 uCamU;

out vec3 vRel;
out vec3 vCol;
out vec3 vGlow;
out float vT;
out float vSide;
out float vPhase;
out float vAlpha;

// The phase enters with weight 1, so the motion is periodic over its 2 pi wrap.
vec3 tendrilPoint (float t, float j, float c, float phase, float len)
{
    float a = (j + 0.5) / 10.0 * 6.2831853;
    float rootR = 0.93 * (1.0 - 0.32 * c);
    vec2 dir = vec2 (cos (a), sin (a));
    vec3 p = vec3 (rootR * dir.x, -0.02, rootR * dir.y);
    p.y -= t * len;
    float w1 = sin (1.1 * uTime + 5.0 * t + phase + 1.3 * j);
    float w2 = cos (0.8 * uTime + 4.0 * t + phase + 0.9 * j + 1.3);
    p.xz += vec2 (w1, w2) * 0.11 * len * t;
    p.xz -= dir * c * 0.28 * t * (1.0 - 0.5 * t);
    p.xz += dir * 0.10 * t * t * len;
    return p;
}

void main()
{
    float c = contraction (aPhase);
    float t = aTSI.x;
    float side = aTSI.y;
    float j = aTSI.z;
    float len = aTend * (1.6 + 0.9 * fract (0.618 * j + 7.0 * aTend));
    mat3 F = bellFrame (aAxis);
    float t2 = min (t + 0.08, 1.0);
    vec3 p0 = aPos + F * (tendrilPoint (t, j, c, aPhase, len) * aScale);
    vec3 p1 = aPos + F * (tendrilPoint (t2, j, c, aPhase, len) * aScale);
    // At the tip t2 equals t: take the direction of the last stretch instead of none.
    vec3 along = t2 - t > 0.001 ? p1 - p0 : p0 - (aPos + F * (tendrilPoint (t - 0.08, j, c, aPhase, len) * aScale));
    along = normalize (along);
    vec3 toEye = normalize (p0 - uCamRel);
    vec3 perp = normalize (cross (along, toEye));
    float width = aScale * (0.07 * (1.0 - 0.8 * t) + 0.01) * (j < 2.0 ? 2.2 : 1.0);  // two thick oral arms
    vec3 wp = p0 + perp * (side - 0.5) * width;

    vRel = wp - uCamRel;
    vCol = aCol;
    vGlow = aGlow;
    vT = t;
    vSide = side;
    vPhase = aPhase + 2.1 * j;
    vAlpha = aAlpha;
    gl_Position = uViewProj * vec4 (wp, 1.0);
}
