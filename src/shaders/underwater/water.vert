// One triangle over the whole view on the far plane: it shows only where the scene left the
// cleared depth.
in float aZero;

out vec2 vNdc;

void main()
{
    vec2 p = gl_VertexID == 1 ? vec2 (3.0, -1.0) : (gl_VertexID == 2 ? vec2 (-1.0, 3.0) : vec2 (-1.0, -1.0));
    vNdc = p;
    gl_Position = vec4 (p.x + aZero, p.y, 1.0, 1.0);
}
