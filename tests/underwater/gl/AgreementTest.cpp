// The shaders repeat the world's hashes and floor height: what they compute must be what the CPU
// placed, or objects float, sink or vanish where the CPU listed them.
#include "GlHarness.h"

#include "../WorldFixture.h"

#include "shaders/Gpu.h"
#include "underwater/WorldHash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace juce::gl;
namespace uw = zephyramp::underwater;

namespace
{
// Width and height of the test targets. hashStage has the same 64 written into its index, p.y * 64
// + p.x, so the two must change together.
constexpr int side = 64;

// GLSL 1.50 has no floatBitsToUint: the integer hash goes to an integer target, the unit values
// to a float target, whose texels keep every bit.
const char* const hashStage = R"(#include <common>
out uvec4 result;
void main()
{
    ivec2 p = ivec2 (gl_FragCoord.xy);
    uint i = uint (p.y * 64 + p.x);
    result = uvec4 (ih (i * 2246822519u), ih (i), ih (~i), ih (i * 0x10001u));
}
)";

// The cells run from (-31000, -50000) to (30551, 47839), so hcell meets negative and positive
// coordinates. The salt's product wraps modulo 2^32, as the unsigned product on the CPU does.
const char* const unitStage = R"(#include <common>
out vec4 result;
void main()
{
    ivec2 p = ivec2 (gl_FragCoord.xy);
    ivec2 cell = ivec2 (p.x * 977 - 31000, p.y * 1553 - 50000);
    uint salt = uint (p.x * 64 + p.y) * 2654435761u;
    result = vec4 (hcell (cell, salt), hs (uint (p.x * 131 + p.y * 7), salt), hcell (cell, uint (p.y)), hcell (-cell, 11u));
}
)";

// gl_FragCoord lies at texel centres, so taking off 0.5 gives whole steps: texel (3, 0) samples
// uOrigin + (3 * uStep, 0). The point goes out beside the height because the CPU is then asked at
// that very point.
const char* const floorStage = R"(#include <common>
uniform vec2 uOrigin;
uniform float uStep;
out vec4 result;
void main()
{
    vec2 pr = uOrigin + (gl_FragCoord.xy - 0.5) * uStep;
    result = vec4 (floorH (pr), pr, 1.0);
}
)";

/** A program of post.vert (the full-view triangle) and a fragment stage assembled from the table. */
GLuint testProgram (const char* fragment, std::string& log)
{
    // The stage under test takes the scene's shared code as a snippet.
    const std::vector<zephyramp::shaders::Written> common {
        { "common", "#define HTEX(p) texture (uHeight, p)\n" + zephyramp::shaders::source ("underwater/common.glsl", {}) }
    };
    // GLSL wants #version ahead of all other code, so it is put in front of both texts here.
    const std::string sources[2] = { "#version 150 core\n" + zephyramp::shaders::source ("underwater/post.vert", {}),
                                     "#version 150 core\n" + zephyramp::shaders::assemble (fragment, {}, common) };
    const GLuint program = glCreateProgram();
    // Both stages are compiled even when the first one fails, so the log gathers the messages of
    // both. The program is returned in either case; callers tell success by an empty log.
    for (int i = 0; i < 2; ++i)
    {
        const GLuint shader = glCreateShader (i == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const char* text = sources[i].c_str();
        glShaderSource (shader, 1, &text, nullptr);
        glCompileShader (shader);
        GLint ok = 0;
        glGetShaderiv (shader, GL_COMPILE_STATUS, &ok);
        if (! ok)
        {
            char buffer[2048] {};
            glGetShaderInfoLog (shader, sizeof (buffer), nullptr, buffer);
            log += buffer;
        }
        glAttachShader (program, shader);
        // The shader is still attached, so this only marks it: it goes when the program is
        // deleted.
        glDeleteShader (shader);
    }
    // A bound location takes effect at the next link, so this has to come before glLinkProgram.
    glBindAttribLocation (program, 0, "aZero");
    glLinkProgram (program);
    GLint linked = 0;
    glGetProgramiv (program, GL_LINK_STATUS, &linked);
    if (! linked)
        log += "link failed";
    return program;
}

/** Draws the full-view triangle into a side x side texture of the format and reads it back. */
template <typename T>
std::vector<T> drawInto (GLuint program, GLenum internalFormat, GLenum format, GLenum type)
{
    GLuint texture = 0, framebuffer = 0, vertexArray = 0;
    glActiveTexture (GL_TEXTURE7); // away from the unit the stage samples
    glGenTextures (1, &texture);
    glBindTexture (GL_TEXTURE_2D, texture);
    // The format and type must suit the internal format, and T must be the CPU type of one
    // component: an unsigned integer target takes GL_RGBA_INTEGER and std::uint32_t, a float
    // target GL_RGBA and float.
    glTexImage2D (GL_TEXTURE_2D, 0, static_cast<GLint> (internalFormat), side, side, 0, format, type, nullptr);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers (1, &framebuffer);
    glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // A core profile draws only with a vertex array bound, even one without attributes.
    glGenVertexArrays (1, &vertexArray);
    glBindVertexArray (vertexArray);
    glViewport (0, 0, side, side);
    // Blending or a depth test could alter or drop what the stage wrote, and the hashes are
    // compared bit by bit.
    glDisable (GL_BLEND);
    glDisable (GL_DEPTH_TEST);
    glUseProgram (program);
    glDrawArrays (GL_TRIANGLES, 0, 3);
    std::vector<T> out (side * side * 4);
    glPixelStorei (GL_PACK_ALIGNMENT, 1);
    // Row 0 is the bottom row, as in gl_FragCoord, so texel (x, y) starts at (y * side + x) * 4
    // with no flip.
    glReadPixels (0, 0, side, side, format, type, out.data());
    // With no program in use, the caller's glDeleteProgram frees it at once.
    glUseProgram (0);
    glBindVertexArray (0);
    glDeleteVertexArrays (1, &vertexArray);
    glBindFramebuffer (GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers (1, &framebuffer);
    glDeleteTextures (1, &texture);
    glActiveTexture (GL_TEXTURE0);
    return out;
}

// Copies the bits instead of converting the value, so the comparison also tells 0.0 from -0.0,
// which == on floats would not.
std::uint32_t bitsOf (float f)
{
    std::uint32_t u = 0;
    std::memcpy (&u, &f, 4);
    return u;
}

// Floor rather than truncation, as GLSL's fract has it: -0.25 gives 0.75.
double fract (double v) { return v - std::floor (v); }
} // namespace

// Draws both hash stages, then repeats their arithmetic on the CPU for each of the 4096 texels. In
// the messages, channels 0 to 3 are the integer hashes and 4 to 7 the unit values.
TEST (UnderwaterGlAgreement, HashesEqualTheWorldsBitForBit)
{
    gltest::GlWindow window;
    std::vector<std::uint32_t> hashes;
    std::vector<float> units;
    std::string log;
    window.run ([&] {
        const auto hashProgram = testProgram (hashStage, log);
        hashes = drawInto<std::uint32_t> (hashProgram, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT);
        glDeleteProgram (hashProgram);
        const auto unitProgram = testProgram (unitStage, log);
        units = drawInto<float> (unitProgram, GL_RGBA32F, GL_RGBA, GL_FLOAT);
        glDeleteProgram (unitProgram);
    });
    // Values read from a program that did not compile or link would mean nothing, so the test
    // stops here.
    ASSERT_EQ (log, "");
    int mismatches = 0;
    // Counts every mismatch but prints the first nine only: one wrong hash function could
    // otherwise fill the log with thousands of lines.
    const auto check = [&] (int x, int y, int channel, std::uint32_t gpu, std::uint32_t cpu) {
        if (gpu != cpu && ++mismatches < 10)
            ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << channel << ": GPU " << gpu << ", CPU " << cpu;
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // Texel (2, 1) has index 66, so its four channels start at 264.
            const auto t = static_cast<size_t> ((y * side + x) * 4);
            const auto i = static_cast<std::uint32_t> (y * 64 + x);
            const std::uint32_t expected[4] = { uw::ih (i * 2246822519u), uw::ih (i), uw::ih (~i), uw::ih (i * 0x10001u) };
            for (int c = 0; c < 4; ++c)
                check (x, y, c, hashes[t + static_cast<size_t> (c)], expected[c]);

            const std::int32_t cx = x * 977 - 31000, cy = y * 1553 - 50000;
            const std::uint32_t salt = static_cast<std::uint32_t> (x * 64 + y) * 2654435761u;
            const auto j = static_cast<std::uint32_t> (x * 131 + y * 7);
            // The CPU values are narrowed to float first, since the target holds single precision.
            // The second one writes out in full what the stage gets from hs.
            const float values[4] = {
                static_cast<float> (uw::hcell (cx, cy, salt)),
                static_cast<float> (uw::unit (uw::ih ((j * 0x9E3779B1u) ^ uw::ih (salt * 0x85EBCA77u)))),
                static_cast<float> (uw::hcell (cx, cy, static_cast<std::uint32_t> (y))),
                static_cast<float> (uw::hcell (-cx, -cy, 11u)),
            };
            for (int c = 0; c < 4; ++c)
                check (x, y, 4 + c, bitsOf (units[t + static_cast<size_t> (c)]), bitsOf (values[c]));
        }
    EXPECT_EQ (mismatches, 0);
}

// Draws the floor heights of 64 x 64 points around each place and asks the world for the height at
// the same points.
TEST (UnderwaterGlAgreement, FloorHeightEqualsTheWorldsWithinFloatError)
{
    const auto& world = worldtest::builtWorld();
    gltest::GlWindow window;
    struct Place
    {
        // The large part of the position is kept apart from the small offsets, which a float holds
        // finely. The third place covers 30230 - 3 = 30227 to 30227 + 63 * 0.37 = 30250.31 in x,
        // and so crosses 30240.
        double cellX, cellY; // the frame's origin
        float originX, originY, step;
    };
    // Near the start, far from the origin, and across the world's wrap at 30240 m.
    const Place places[] = { { 1200, 800, -20.0f, -12.0f, 0.61f }, { 17311, 22907, -5.0f, -5.0f, 0.17f },
                             { 30230, 30235, -3.0f, -8.0f, 0.37f } };
    double worst = 0.0;
    // Shared by all places: at most nine points are reported, and one is enough to fail the test.
    int failures = 0;
    for (const auto& place : places)
    {
        std::vector<float> gpu;
        std::string log;
        window.run ([&] {
            GLuint height = 0;
            glGenTextures (1, &height);
            // Unit 0 is the one uHeight names below; drawInto puts its own target on unit 7 and
            // leaves this binding alone.
            glActiveTexture (GL_TEXTURE0);
            glBindTexture (GL_TEXTURE_2D, height);
            // GL reads 256 * 256 * 4 = 262144 floats from the height map, so it must hold at least
            // that many.
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 256, 0, GL_RGBA, GL_FLOAT, world.heightMap.data());
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            const auto program = testProgram (floorStage, log);
            // glUniform calls act on the program in use. The values stay with the program, so they
            // still hold when drawInto selects it again.
            glUseProgram (program);
            glUniform1i (glGetUniformLocation (program, "uHeight"), 0);
            glUniform2f (glGetUniformLocation (program, "uCamCell"), static_cast<float> (place.cellX), static_cast<float> (place.cellY));
            // The fraction is taken in double and narrowed afterwards. 17311 / 27 = 641.148: as a
            // float that quotient would have steps of about 0.00006, while the fraction 0.148
            // alone keeps far finer ones.
            for (auto [name, period] : { std::pair { "uOff0", 420.0 }, std::pair { "uOff1", 96.0 }, std::pair { "uOff2", 27.0 } })
                glUniform2f (glGetUniformLocation (program, name), static_cast<float> (fract (place.cellX / period)),
                             static_cast<float> (fract (place.cellY / period)));
            glUniform2f (glGetUniformLocation (program, "uOrigin"), place.originX, place.originY);
            glUniform1f (glGetUniformLocation (program, "uStep"), place.step);
            gpu = drawInto<float> (program, GL_RGBA32F, GL_RGBA, GL_FLOAT);
            glDeleteProgram (program);
            glDeleteTextures (1, &height);
        });
        ASSERT_EQ (log, "");
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                const auto* texel = &gpu[static_cast<size_t> ((y * side + x) * 4)];
                // The shader's own sample point, in single precision as it computed it.
                const double wx = place.cellX + texel[1], wy = place.cellY + texel[2];
                const double cpu = world.floorHeight (wx, wy);
                const double error = std::fabs (texel[0] - cpu);
                worst = std::max (worst, error);
                // Both sample the same texels with the same weights; only single against double
                // precision differs.
                if (error > 1e-3 && ++failures < 10)
                    ADD_FAILURE() << "at (" << wx << ", " << wy << "): GPU " << texel[0] << " m, CPU " << cpu << " m";
            }
    }
    // The worst error is recorded and printed on a pass too, which shows how near it came to the
    // limit of 0.001 m.
    RecordProperty ("worst_floor_error_m", std::to_string (worst));
    std::printf ("worst floor height difference: %.6f m\n", worst);
}
