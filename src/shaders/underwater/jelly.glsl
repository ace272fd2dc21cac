// The jellyfish record (one instance a jelly) and the bell's shape. Included after common.glsl
// and light.glsl by the bell and tendril vertex stages.

in vec3 aPos;    // centre, frame coordinates
in float aScale;
in vec3 aCol;    // body colour
in float aPhase; // pulse phase, radians
in vec3 aAxis;   // up axis
in float aAlpha;
in vec3 aGlow;
in float aTend;  // tendril length factor

uniform mat4 uViewProj;

// The bell in its own frame (y up the axis): angle u, v from the apex (0) to the rim (1),
// contraction c.
vec3 bell (float u, float v, float c)
{
    float r = pow (sin (1.5707963 * v), 0.72);
    float y = 0.80 * cos (1.5707963 * v);
    r *= 1.0 - 0.32 * c * v * v;
    y *= 1.0 + 0.26 * c;
    r *= 1.0 + 0.05 * sin (8.0 * u) * v * v;  // eight soft lobes
    y -= 0.05 * v * v * v * cos (8.0 * u);
    return vec3 (r * cos (u), y, r * sin (u));
}

mat3 bellFrame (vec3 up)
{
    vec3 s = abs (up.z) < 0.9 ? vec3 (0.0, 0.0, 1.0) : vec3 (1.0, 0.0, 0.0);
    vec3 right = normalize (cross (up, s));
    vec3 fwd = cross (right, up);
    return mat3 (right, up, fwd);
}

float contraction (float ph)
{
    float s = 0.5 + 0.5 * sin (ph);
    return s * s * s;
}
