#include <panel>
// The dashboard panel over the view: the sea through its curved acrylic, shimmering with the
// caustics. The snippet defines nothing (blended over the view), OVER (every pixel written, the
// scaled view copied through) or OVER and FLAT (no sea, no shimmer).
#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform sampler2D uDash;  // straight alpha, top row first
uniform sampler2D uSea;
uniform sampler2D uMask;
uniform float uPanelGain;
uniform float uFlat;
uniform vec2 uCauScale;
uniform vec2 uPanelOff1;
uniform vec2 uPanelOff2;
uniform vec2 uPanelOffW;
uniform vec2 uMaskScale;
#ifdef OVER
uniform sampler2D uPost;
#endif

in vec2 vNdc;

out vec4 fragColor;

void main()
{
    vec2 uv = vec2 (vNdc.x / 2.0 + 0.5, 0.5 - vNdc.y / 2.0);
    ivec2 block = clamp (ivec2 (uv * uMaskScale), ivec2 (0), textureSize (uMask, 0) - 1);
    vec2 m = texelFetch (uMask, block, 0).rg;
    vec4 d = texture (uDash, uv);

    if (m.g > 0.5 || d.a < 0.004)
    {
        // Bare glass.
#ifdef OVER
        fragColor = vec4 (texture (uPost, vNdc / 2.0 + 0.5).rgb, 1.0);
        return;
#else
        discard;
#endif
    }

#ifdef OVER
    // Under a covered block the view is not seen.
    vec3 view = m.r > 0.5 ? vec3 (0.0) : texture (uPost, vNdc / 2.0 + 0.5).rgb;
#endif

#ifdef FLAT
    fragColor = vec4 (view * (1.0 - d.a) + d.rgb * d.a, 1.0);
#else
    vec3 sea = texture (uSea, uv).rgb;
    vec2 pp = uv * uCauScale;
    vec2 w = (vec2 (textureLod (uCaustic, uPanelOffW + pp / 19.0 + uTime * vec2 (0.007, 0.004), 3.5).b) - 0.5) * 0.45;
    float c1 = textureLod (uCaustic, uPanelOff1 + pp / 2.1 + uTime * vec2 (0.027, 0.017) + w, 4.0).r;
    float c2 = textureLod (uCaustic, uPanelOff2 + pp / 1.44 - uTime * vec2 (0.018, 0.030) - 0.8 * w, 4.0).g;
    float k = clamp (1.0 + 0.28 * (c1 * c2 * uCauGain - 1.0), 0.9, 1.18) * uPanelGain;
    k = mix (k, 1.0, uFlat);
#ifdef OVER
    fragColor = vec4 (view * (1.0 - d.a) + clamp (d.rgb + (k - 1.0) * sea, 0.0, 1.0) * d.a, 1.0);
#else
    fragColor = vec4 (clamp (d.rgb + (k - 1.0) * sea, 0.0, 1.0) * d.a, d.a);
#endif
#endif
}
