// Premultiplied, pulses running down the tendril.
#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

in vec3 vRel;
in vec3 vCol;
in vec3 vGlow;
in float vT;
in float vSide;
in float vPhase;
in float vAlpha;

out vec4 fragColor;

void main()
{
    float dist = length (vRel);
    float across = 1.0 - abs (2.0 * vSide - 1.0);
    float pulse = pow (0.5 + 0.5 * sin (15.0 * vT - 3.5 * uTime - vPhase), 9.0);
    float base = sq (1.0 - vT);
    float a = (0.30 * base + 0.9 * pulse * (1.0 - 0.6 * vT)) * across * vAlpha;
    float f = fogAmount (dist);
    vec3 colour = (0.35 * vCol * base + vGlow * (0.35 * base + 1.6 * pulse) * hitK (dist)) * across * vAlpha * (1.0 - f);
    fragColor = vec4 (colour, 0.45 * a * (1.0 - f));
}
