// Marine snow (uKind below 0.5), silt (below 1.5) and bubbles: six vertices a particle, positions
// from gl_VertexID alone.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

in float aZero;

uniform mat4 uViewProj;
uniform vec3 uCamR;
uniform vec3 uCamU;
uniform vec3 uCamF;
uniform float uAmount;
uniform float uKind;
uniform float uSizeK;
uniform float uSpeed;
uniform float uTanH;
uniform vec3 uBox;
uniform vec3 uWrapOff;
uniform vec3 uFlowAcc;
uniform vec2 uFwdLevel;
uniform vec2 uRightLevel;
uniform vec2 uThin;  // first thinned particle, the factor of the thinned ones

out vec2 vUv;
out float vA;
out float vF;
out vec3 vCol;

void main()
{
    uint pi = uint (gl_VertexID) / 6u;
    uint corner = uint (gl_VertexID) % 6u;
    vec2 q = vec2 (corner == 1u || corner == 2u || corner == 4u ? 1.0 : 0.0,
                   corner == 2u || corner == 4u || corner == 5u ? 1.0 : 0.0);
    float r1 = hs (pi, 1u), r2 = hs (pi, 2u), r3 = hs (pi, 3u), r4 = hs (pi, 4u), r5 = hs (pi, 5u);
    if (r5 > uAmount)
    {
        gl_Position = vec4 (0.0, 0.0, 2.0, 1.0);
        vUv = vec2 (0.0);
        vA = 0.0;
        vF = 0.0;
        vCol = vec3 (0.0);
        return;
    }

    // A particle's own pace, a multiple of 1/64, so that the accumulators' wrap at 4096 is seamless.
    float fac = 0.6 + floor (52.0 * r4) / 64.0;
    float size = uSizeK * (0.5 + r4);
    float thin = 1.0;
    bool snow = uKind < 0.5;
    bool silt = ! snow && uKind < 1.5;
    bool bubbles = ! snow && ! silt;
    vec3 P;
    vec3 rel;

    if (snow)
    {
        // Anchored in the world while the camera wraps through its box.
        vec3 wob = 0.3 * vec3 (sin (0.7 * uTime + 40.0 * r4), cos (0.5 * uTime + 30.0 * r3), sin (0.6 * uTime + 50.0 * r2));
        vec3 qq = fract (vec3 (r1, r2, r3) + uFlowAcc * (0.6 + 0.8 * r4) - uWrapOff + wob / uBox) - 0.5;
        rel = qq * uBox;
        P = uCamRel + rel;
    }
    else if (silt)
    {
        // On the floor ahead across the whole view, streaming back and billowing up.
        float z = 0.5 + fract (r3 + uFlowAcc.z * fac) * uBox.z;
        float x = 2.0 * (r1 - 0.5) * (1.6 + 1.15 * z * uTanH);
        float age = fract (r2 + uFlowAcc.y * fac);
        vec2 wob2 = vec2 (sin (0.9 * uTime + 40.0 * r4), cos (0.7 * uTime + 30.0 * r1)) * (0.2 + 0.4 * age);
        vec2 pr = uCamRel.xz + uRightLevel * (x + wob2.x) + uFwdLevel * (z + wob2.y);
        float h = age * uBox.y * (0.7 + 0.3 * age);
        P = vec3 (pr.x, floorH (pr) + 0.12 + h, pr.y);
        rel = P - uCamRel;
        size *= 1.0 + 1.2 * age;
        thin = 1.0 - 0.6 * age;
    }
    else
    {
        float r6 = hs (pi, 6u), r7 = hs (pi, 7u);
        vec3 local;
        if (r6 < 0.45)
        {
            // A plume from a thruster below the glass, left or right, speeding up as it rises.
            float sd = r7 < 0.5 ? -1.0 : 1.0;
            float age = fract (r3 + uFlowAcc.y * fac);
            float rise = uBox.y * (0.45 * age + 0.55 * age * age);
            local = vec3 (1.4 * sd + (r1 - 0.5) * (0.3 + 2.2 * age) + 0.07 * sin (25.0 * age + 6.2831853 * r2),
                          -1.35 + rise,
                          0.45 + 1.6 * r2 - age * (0.5 + 0.06 * uSpeed) + 0.05 * cos (19.0 * age + 6.2831853 * r1));
            if ((r7 > 0.4 && r7 < 0.5) || r7 > 0.9)
                size *= 3.0;  // a few big ones close to the glass
            thin = 1.0 - 0.3 * age;
        }
        else
        {
            // The field, everywhere in the view's wedge, rising through it.
            float age = fract (r3 + 0.5 * uFlowAcc.y * fac);
            float z = 2.0 + r2 * (uBox.z - 2.0);
            float span = 1.6 + 0.56 * z;
            local = vec3 (2.0 * (r1 - 0.5) * (1.2 + 1.1 * z * uTanH) + 0.08 * sin (20.0 * age + 6.2831853 * r4),
                          -0.55 * span - 0.6 + 1.25 * age * (0.6 + 0.4 * age) * span,
                          z);
        }
        rel = uCamR * local.x + uCamU * local.y + uCamF * local.z;
        P = uCamRel + rel;
    }

    float dist = length (rel);
    vec3 wp;
    if (silt)
    {
        // Stretched along its stream.
        vec3 flow = normalize (-vec3 (uFwdLevel.x, 0.0, uFwdLevel.y) * (uSpeed + 0.3) + vec3 (0.0, 0.5, 0.0));
        vec3 side = normalize (cross (flow, rel / dist));
        float len = size + 0.05 * uSpeed;
        wp = P + flow * (q.x - 0.5) * len + side * (q.y - 0.5) * size;
    }
    else
    {
        wp = P + (uCamR * (q.x - 0.5) + uCamU * (q.y - 0.5)) * size;
    }
    gl_Position = uViewProj * vec4 (wp, 1.0);
    gl_Position.x += aZero;
    vUv = q;

    float f = fogAmount (dist);
    vF = f;
    float lit = snow ? 0.35 + 1.6 * shafts (P) : 1.0;
    float near = smoothstep (0.3, bubbles ? 0.6 : 1.2, dist);
    float a = (1.0 - f) * near * thin * (0.5 + 0.5 * r5 / max (uAmount, 0.01));
    if (snow)
    {
        vCol = 0.9 * lit * mix (vec3 (0.75, 0.95, 0.95), vec3 (1.0, 0.97, 0.85), r2);
        a *= 0.75;
    }
    else if (silt)
    {
        vCol = vec3 (0.64, 0.58, 0.50) * (0.6 + 0.4 * r2) + 0.5 * lamps (vec3 (0.0, 1.0, 0.0), rel);
        a *= 0.26;
    }
    else
    {
        vCol = vec3 (0.85, 1.0, 1.0);
        a *= 0.95;
    }
    if (float (pi) >= uThin.x)
        a *= uThin.y;
    vA = a;
}
