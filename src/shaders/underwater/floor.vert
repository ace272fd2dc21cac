// The sea floor: a 161 x 161 grid laid anew every frame around the camera; beyond the morph band
// the odd vertices slide onto their even neighbours, so the lattice matches the coarse index list.
#define HTEX(p) textureLod (uHeight, p, 0.0)
#include "underwater/common.glsl"

in vec2 aGrid;  // column and row

uniform vec2 uLvlOrigin;
uniform float uCellSize;
uniform vec2 uMorph;
uniform mat4 uViewProj;

out vec3 vPos;
out vec3 vN;
out vec4 vA;
out vec4 vB;
out vec4 vC;

void main()
{
    float k = clamp ((length (uLvlOrigin + aGrid * uCellSize - uCamFrac) - uMorph.x) / (uMorph.y - uMorph.x), 0.0, 1.0);
    vec2 g = aGrid - mod (aGrid, 2.0) * k;
    vec2 pr = uLvlOrigin + g * uCellSize;
    vec4 a, b, c;
    float h = floorH (pr, a, b, c);
    vA = a;
    vB = b;
    vC = c;
    const float e = 1.5;
    float hx = floorH (pr + vec2 (e, 0.0));
    float hz = floorH (pr + vec2 (0.0, e));
    vN = normalize (vec3 (h - hx, e, h - hz));
    vPos = vec3 (pr.x, h, pr.y);
    gl_Position = uViewProj * vec4 (vPos, 1.0);
}
