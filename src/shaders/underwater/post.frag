// Light shafts up to the scene's surface, rays of light from afar, a soft tone curve and a
// vignette. Pixels under the solid panel are not shaded at all.
#define HTEX(p) texture (uHeight, p)
#include "underwater/common.glsl"
#include "underwater/light.glsl"

uniform sampler2D uColour;
uniform sampler2D uDepth;
uniform sampler2D uMask;  // R solid panel, G clear glass, one texel a block, top row first
uniform vec2 uMaskScale;
uniform float uMaskOn;
uniform vec3 uCamFwd;
uniform vec3 uCamRight;
uniform vec3 uCamUp;
uniform vec2 uTanHalf;
uniform float uShear;
uniform float uNear;
uniform float uFar;
uniform float uShaftGain;

in vec2 vNdc;

out vec4 fragColor;

const float shaftAt[6] = float[6] (1.5, 4.0, 8.0, 14.0, 23.0, 36.0);
const float shaftWeight[6] = float[6] (0.10, 0.16, 0.20, 0.22, 0.18, 0.14);

void main()
{
    if (uMaskOn > 0.5)
    {
        ivec2 block = ivec2 (vec2 (vNdc.x / 2.0 + 0.5, 0.5 - vNdc.y / 2.0) * uMaskScale);
        block = clamp (block, ivec2 (0), textureSize (uMask, 0) - 1);
        if (texelFetch (uMask, block, 0).r > 0.5)
            discard;
    }

    vec2 uv = vNdc / 2.0 + 0.5;
    vec3 col = texture (uColour, uv).rgb;
    float z = texture (uDepth, uv).r;
    vec3 dir = normalize (uCamFwd + uCamRight * (vNdc.x * uTanHalf.x) + uCamUp * ((vNdc.y - uShear) * uTanHalf.y));

    float sceneDist = 10000.0;
    if (z < 0.99999)
    {
        float ndc = 2.0 * z - 1.0;
        float viewZ = 2.0 * uNear * uFar / ((uFar + uNear) - ndc * (uFar - uNear));
        sceneDist = viewZ / max (dot (dir, uCamFwd), 0.001);
    }

    // What lies behind the scene's surface is not lit.
    float sum = 0.0;
    for (int i = 0; i < 6; ++i)
    {
        float t = shaftAt[i];
        if (t < sceneDist)
            sum += shafts (uCamRel + dir * t) * shaftWeight[i] * exp (-0.5 * t * uFogK);
    }

    float upness = smoothstep (-0.35, 0.35, dir.y);
    float towards = 0.6 + 0.4 * max (dot (dir, uLight), 0.0);
    col += uShaftCol * sum * rays (dir) * uShaftGain * (0.35 + 0.65 * upness) * towards * (1.0 - 0.25 * uSilt);

    col = col / (1.0 + 0.10 * col);
    vec2 vq = vNdc * vec2 (0.85, 1.0);
    float vignette = 1.0 - 0.22 * dot (vq, vq);
    fragColor = vec4 (col * vignette, 1.0);
}
