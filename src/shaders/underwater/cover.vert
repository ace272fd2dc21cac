// The panel's covered blocks at the nearest depth, laid before anything else is drawn.
in vec2 aPos;  // normalised device coordinates

void main()
{
    gl_Position = vec4 (aPos, -1.0, 1.0);
}
