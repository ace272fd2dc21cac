// Colour writes are off while the cover is drawn: only its depth counts.
out vec4 fragColor;

void main()
{
    fragColor = vec4 (0.0);
}
