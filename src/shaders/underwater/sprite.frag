// The two atlas cells nearest the vehicle's heading, mixed; premultiplied.
#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform sampler2D uAtlas;
uniform float uLightK;
uniform float uMix;
uniform float uFade;

in vec2 vQ;
in vec2 vUV;
in vec2 vUV1;
in vec3 vRel;

out vec4 fragColor;

void main()
{
    vec4 t = mix (texture (uAtlas, vUV), texture (uAtlas, vUV1), uMix);
    if (t.a < 0.003)
        discard;
    float dist = length (vRel);
    vec3 V = vRel / dist;
    vec3 c = t.rgb / t.a;
    float lamp = smoothstep (0.72, 0.95, max (c.r, max (c.g, c.b)));
    // A little clearer than the floor, and lamps clearer still.
    float f = fogAmount (0.75 * dist) * (1.0 - 0.5 * lamp);
    fragColor = vec4 (mix (t.rgb * uLightK, waterColour (V) * t.a, f), t.a) * uFade;
}
