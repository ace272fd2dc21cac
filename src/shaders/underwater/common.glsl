// Shared by the stages that stand on the sea floor: the world's integer hashes and the floor
// height. The including stage defines HTEX first: textureLod at level 0 in vertex stages,
// texture in fragment stages.

uniform sampler2D uHeight;
uniform vec2 uCamCell;  // integer world x and z of the frame's origin
uniform vec2 uCamFrac;  // the camera's x and z minus uCamCell
uniform vec2 uOff0;     // fract (uCamCell / L0), made in double precision on the CPU
uniform vec2 uOff1;
uniform vec2 uOff2;
uniform vec3 uCamRel;   // the camera relative to uCamCell
uniform float uTime;

// The height layers' periods in metres.
const float L0 = 420.0;
const float L1 = 96.0;
const float L2 = 27.0;

// lowbias32, the world's lattice hash.
uint ih (uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

float hcell (ivec2 c, uint s)
{
    return float (ih ((uint (c.x) * 0x9E3779B1u) ^ ih ((uint (c.y) * 0x85EBCA77u) ^ s))) / 4294967296.0;
}

float hs (uint i, uint s)
{
    return float (ih ((i * 0x9E3779B1u) ^ ih (s * 0x85EBCA77u))) / 4294967296.0;
}

float sq (float x)
{
    return x * x;
}

// Floor height in metres at pr (relative to uCamCell), with the three height samples.
float floorH (vec2 pr, out vec4 a, out vec4 b, out vec4 c)
{
    a = HTEX (uOff0 + pr / L0);
    b = HTEX (uOff1 + pr / L1);
    c = HTEX (uOff2 + pr / L2);
    float swell = (a.r - 0.5) * 10.0;
    float dunes = (b.b - 0.5) * 2.6;
    float mounds = smoothstep (0.55, 0.95, c.a) * 1.8 * smoothstep (0.45, 0.75, a.g);
    float fine = (c.r - 0.5) * 0.25;
    return swell + dunes + mounds + fine;
}

float floorH (vec2 pr)
{
    vec4 a, b, c;
    return floorH (pr, a, b, c);
}
