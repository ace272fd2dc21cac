#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform vec3 uCamFwd;
uniform vec3 uCamRight;
uniform vec3 uCamUp;
uniform vec2 uTanHalf;
uniform float uShear;

in vec2 vNdc;

out vec4 fragColor;

void main()
{
    vec3 dir = normalize (uCamFwd + uCamRight * (vNdc.x * uTanHalf.x) + uCamUp * ((vNdc.y - uShear) * uTanHalf.y));
    fragColor = vec4 (applyFog (vec3 (0.0), 100000.0, dir), 1.0);  // the open water seen along dir
}
