// Light and water: fog, caustics, light shafts and rays, the vehicle's lamps and the flash that
// answers an attack. Included after common.glsl.

uniform sampler2D uCaustic;   // R, G filaments; B a smooth warp; A soft blobs for the shafts
uniform vec3 uLight;          // towards the light
uniform vec3 uShaftA;         // a basis of the plane perpendicular to uLight
uniform vec3 uShaftB;
uniform vec3 uFogLevel;
uniform vec3 uFogDeep;
uniform vec3 uFogUp;
uniform vec3 uSunGlow;
uniform vec3 uShaftCol;
uniform float uFogK;
uniform float uSilt;
uniform float uCauGain;
uniform vec2 uCauOff1;
uniform vec2 uCauOff2;
uniform vec2 uCauOffW;
uniform vec2 uShaftOff1;
uniform vec2 uShaftOff2;
uniform vec3 uLampPos0;       // relative to the camera
uniform vec3 uLampPos1;
uniform vec3 uLampDir;
uniform float uLampOn;
uniform vec2 uHitT;           // age of the last attack (s), its strength
uniform float uRayDrift;
uniform float uRayDrift2;

// A 0.25 s flash and a 1.5 s glow running out from the vehicle at 150 m/s; exactly 1 otherwise.
float hitK (float dist)
{
    float t = uHitT.x - dist / 150.0;
    if (t < 0.0)
        return 1.0;
    return 1.0 + uHitT.y * (2.4 * exp (-t / 0.25) + 1.1 * exp (-t / 1.5));
}

vec3 waterColour (vec3 V)
{
    vec3 c = mix (uFogLevel, uFogDeep, smoothstep (0.0, -0.5, V.y));
    c = mix (c, uFogUp, smoothstep (-0.05, 0.5, V.y));
    float s = max (dot (V, uLight), 0.0);
    c += uSunGlow * (0.5 * s * s * s + 0.2 * s * s);
    return c;
}

float fogAmount (float dist)
{
    return 1.0 - exp (-dist * uFogK * (1.0 + 0.35 * uSilt));
}

vec3 applyFog (vec3 col, float dist, vec3 V)
{
    // The silt the vehicle kicks up, nearest first.
    float fs = uSilt * 0.32 * (1.0 - exp (-dist / 7.0)) * (0.35 + 0.65 * smoothstep (0.25, -0.10, V.y));
    vec3 siltColour = 0.95 * mix (uFogLevel, vec3 (0.46, 0.40, 0.36), 0.55);
    col = mix (col, siltColour, fs);
    return mix (col, waterColour (V), fogAmount (dist));
}

float caustic (vec2 p)
{
    vec2 w = vec2 (texture (uCaustic, uCauOffW + p / 19.0 + uTime * vec2 (0.011, 0.006)).b);
    w = (w - 0.5) * 0.45;
    float c1 = texture (uCaustic, uCauOff1 + p / 2.1 + uTime * vec2 (0.045, 0.028) + w).r;
    float c2 = texture (uCaustic, uCauOff2 + p / 1.44 - uTime * vec2 (0.030, 0.050) - 0.8 * w).g;
    return min (c1 * c2 * uCauGain, 3.0);
}

// Columns of light parallel to uLight.
float shafts (vec3 p)
{
    vec2 s = vec2 (dot (p, uShaftA), dot (p, uShaftB));
    float n1 = texture (uCaustic, uShaftOff1 + s / 16.0 + uTime * vec2 (0.012, 0.004)).a;
    float n2 = texture (uCaustic, uShaftOff2 + s / 6.5 - uTime * vec2 (0.006, 0.016)).a;
    float n = 0.65 * n1 + 0.35 * n2;
    return 0.25 + 0.75 * pow (smoothstep (0.30, 0.90, n), 1.3);
}

// The shafts seen from afar: lines through the light. phi wraps by whole texture periods, so the
// arctangent's seam leaves no line.
float rays (vec3 dir)
{
    vec3 q = dir - uLight * dot (dir, uLight);
    float ql = max (length (q), 0.0001);
    vec2 qa = vec2 (dot (q, uShaftA), dot (q, uShaftB)) / ql;
    float phi = atan (qa.y, qa.x) / 6.2831853;
    float fil = textureLod (uCaustic, vec2 (2.0 * phi + uRayDrift, 0.41), 2.3).r;
    float band = textureLod (uCaustic, vec2 (phi + uRayDrift2 + 0.002 * uTime, 0.63), 1.5).a;
    return (0.25 + 0.75 * fil) * (0.3 + 0.7 * band);
}

// The vehicle's two lamps on a surface of normal n at rel (relative to the camera).
vec3 lamps (vec3 n, vec3 rel)
{
    vec3 sum = vec3 (0.0);
    for (int i = 0; i < 2; ++i)
    {
        vec3 d = rel - (i == 0 ? uLampPos0 : uLampPos1);
        float L = max (length (d), 0.05);
        vec3 dn = d / L;
        float cone = pow (max (dot (dn, uLampDir), 0.0), 16.0);
        float ndl = max (dot (n, -dn), 0.0);
        sum += vec3 (1.0, 0.92, 0.78) * 4.5 * cone * ndl / (1.0 + 0.09 * L * L) * exp (-1.5 * L * uFogK);
    }
    return sum * uLampOn;
}

vec3 shadeGround (vec3 alb, vec3 n, vec3 pos, vec3 rel, float dist)
{
    float ndl = max (dot (n, uLight), 0.0);
    float cFade = exp (-dist / 24.0);
    float caus = mix (1.0, caustic (pos.xz), 0.8 * cFade);
    vec3 sun = vec3 (0.72, 0.96, 0.86) * 1.35 * (0.55 + 0.45 * caus) * (1.0 - 0.18 * uSilt);
    vec3 amb = vec3 (0.09, 0.25, 0.30) * (0.55 + 0.45 * n.y);
    return alb * (amb + sun * ndl + lamps (n, rel));
}
