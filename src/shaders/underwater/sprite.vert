// A quad in the world from uCenter along uAxisA and uAxisB: the visiting vehicle's sprite and its
// glows.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"

in float aZero;

uniform mat4 uViewProj;
uniform vec3 uCenter;
uniform vec3 uAxisA;
uniform vec3 uAxisB;
uniform vec4 uRect0;  // atlas rectangles: left u, top v, right u, bottom v
uniform vec4 uRect1;

out vec2 vQ;
out vec2 vUV;
out vec2 vUV1;
out vec3 vRel;

void main()
{
    int corner = gl_VertexID % 6;
    vec2 q = vec2 (corner == 1 || corner == 2 || corner == 4 ? 1.0 : -1.0,
                   corner == 2 || corner == 4 || corner == 5 ? 1.0 : -1.0);
    vec3 p = uCenter + uAxisA * q.x + uAxisB * q.y;
    vQ = q;
    vUV = vec2 (mix (uRect0.x, uRect0.z, q.x / 2.0 + 0.5), mix (uRect0.w, uRect0.y, q.y / 2.0 + 0.5));
    vUV1 = vec2 (mix (uRect1.x, uRect1.z, q.x / 2.0 + 0.5), mix (uRect1.w, uRect1.y, q.y / 2.0 + 0.5));
    vRel = p - uCamRel;
    gl_Position = uViewProj * vec4 (p, 1.0);
    gl_Position.x += aZero;
}
