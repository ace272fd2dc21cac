// One frame on the GPU: the frame targets, the quality rungs, the passes of a draw and the GPU
// timing.
#include "underwater/Js.h"
#include "underwater/UnderwaterGl.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zephyramp::underwater
{
using namespace juce::gl;
namespace Js = harrow::WalkerWorld::Js;

namespace
{
// Milliseconds from a steady clock that is never set back, so a difference between two calls
// cannot go negative. Only differences have a meaning; the value itself is no time of day.
double nowMs() noexcept
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Floor rounds downward, so a negative value wraps from above: -0.25 gives 0.75, and a pattern
// offset does not jump where a coordinate changes sign.
double fract (double v) noexcept { return v - std::floor (v); }

constexpr float maxGpuSampleMs = 1000.0f;

// GL answers -1 for a name the linked program does not use and ignores writes to that location.
// The shared setters below rely on this to send one set of uniforms to programs that each use only
// part of it.
GLint at (GLuint program, const char* name) { return glGetUniformLocation (program, name); }

// The location comes from p, but the write goes to the program in use, so glUseProgram (p) has to
// come before any of these setters.
void set (GLuint p, const char* name, float v) { glUniform1f (at (p, name), v); }
void set (GLuint p, const char* name, double v) { glUniform1f (at (p, name), static_cast<float> (v)); }
// Integer uniforms and sampler units need glUniform1i. The separate name also keeps an int away
// from set, where the float and double overloads would be ambiguous.
void setInt (GLuint p, const char* name, int v) { glUniform1i (at (p, name), v); }
void set (GLuint p, const char* name, double a, double b)
{
    glUniform2f (at (p, name), static_cast<float> (a), static_cast<float> (b));
}
void set (GLuint p, const char* name, double a, double b, double c)
{
    glUniform3f (at (p, name), static_cast<float> (a), static_cast<float> (b), static_cast<float> (c));
}
void set (GLuint p, const char* name, const std::array<float, 2>& v) { glUniform2f (at (p, name), v[0], v[1]); }
void set (GLuint p, const char* name, const std::array<float, 3>& v) { glUniform3f (at (p, name), v[0], v[1], v[2]); }
void set (GLuint p, const char* name, const UnderwaterWorld::Vec3& v) { set (p, name, v[0], v[1], v[2]); }

// Unit vector towards the light, worked out on the first call; y is up. frameValues normalises the
// same three numbers for the shaft offsets, so a change here has to be made there too, or the
// offsets would no longer fit the axes sent to the shaders.
const UnderwaterGl::Vec3& lightDirection()
{
    static const UnderwaterGl::Vec3 L = UnderwaterWorld::normalised ({ 0.45, 0.8, -0.35 });
    return L;
}

/** The shaft basis A, B across the light. */
const std::array<UnderwaterGl::Vec3, 2>& shaftBasis()
{
    // A is the light turned a quarter within the xy plane, so L.A = L0 L1 - L1 L0 = 0. B is the
    // cross product L x A and stands at right angles to both. frameValues builds its axes in the
    // same order and sign.
    static const auto basis = [] {
        const auto& L = lightDirection();
        const auto A = UnderwaterWorld::normalised ({ L[1], -L[0], 0.0 });
        const auto B = UnderwaterWorld::normalised ({ L[1] * A[2] - L[2] * A[1], L[2] * A[0] - L[0] * A[2], L[0] * A[1] - L[1] * A[0] });
        return std::array<UnderwaterGl::Vec3, 2> { A, B };
    }();
    return basis;
}

/** Clears a new target to transparent black and far depth, whatever the caller's state. */
void clearNewTarget (bool withDepth)
{
    // glClear obeys the scissor box and the write masks, so these are saved, opened and put back
    // around the clear, along with the clear values. It acts on the framebuffer bound at the call,
    // which stays bound.
    GLfloat colour[4] {};
    GLfloat depth = 1.0f;
    GLboolean colourMask[4] {}, depthMask = GL_TRUE;
    glGetFloatv (GL_COLOR_CLEAR_VALUE, colour);
    glGetFloatv (GL_DEPTH_CLEAR_VALUE, &depth);
    glGetBooleanv (GL_COLOR_WRITEMASK, colourMask);
    glGetBooleanv (GL_DEPTH_WRITEMASK, &depthMask);
    const bool scissor = glIsEnabled (GL_SCISSOR_TEST) == GL_TRUE;
    glDisable (GL_SCISSOR_TEST);
    glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask (GL_TRUE);
    glClearColor (0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth (1.0);
    glClear (withDepth ? (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT) : GL_COLOR_BUFFER_BIT);
    glClearColor (colour[0], colour[1], colour[2], colour[3]);
    glClearDepth (depth);
    glColorMask (colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    glDepthMask (depthMask);
    if (scissor)
        glEnable (GL_SCISSOR_TEST);
}

// Gives the texture new storage of the given size; the null data leaves its contents undefined
// until something is drawn or cleared. The filter has to be set because GL's default minifying
// filter wants mipmaps and only level 0 exists. The texture stays bound, so the callers unbind it.
void colourTexture (GLuint texture, int w, int h)
{
    glBindTexture (GL_TEXTURE_2D, texture);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Leaves the given unit active, so a later plain glBindTexture would act on that unit. draw goes
// back to unit 0 at its end.
void bindTexture (int unit, GLuint texture)
{
    glActiveTexture (static_cast<GLenum> (GL_TEXTURE0 + unit));
    glBindTexture (GL_TEXTURE_2D, texture);
}
} // namespace

//==================================================================================================

bool UnderwaterGl::prepareTargets (int sw, int sh, int width, int height, float scale)
{
    // Scene: colour and depth at the scaled size.
    if (scene.framebuffer == 0)
    {
        // The names are made once and kept. Clearing sceneSize makes the size check below fail and
        // allocate, as sw and sh are at least 2.
        glGenFramebuffers (1, &scene.framebuffer);
        glGenTextures (1, &scene.colour);
        glGenTextures (1, &scene.depth);
        sceneSize = {};
    }
    // Storage is only replaced when the scaled size changes; on other frames the whole block is
    // skipped. The texture names stay the same, only their storage is new.
    if (sceneSize[0] != sw || sceneSize[1] != sh)
    {
        colourTexture (scene.colour, sw, sh);
        glBindTexture (GL_TEXTURE_2D, scene.depth);
        // Depth is a texture and not a renderbuffer because the post pass samples it. It is read
        // unfiltered, since a blend of two depths across an edge would belong to neither surface.
        glTexImage2D (GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, sw, sh, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture (GL_TEXTURE_2D, 0);
        glBindFramebuffer (GL_FRAMEBUFFER, scene.framebuffer);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scene.colour, 0);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, scene.depth, 0);
        if (glCheckFramebufferStatus (GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        {
            // Forgetting the size makes the next frame try the allocation again instead of taking
            // a broken target for a finished one. The framebuffer is still bound on this return;
            // render puts the caller's back.
            sceneSize = {};
            return false;
        }
        sceneSize = { sw, sh };
        // Works on the scene framebuffer bound above, so it has to come before the resolve target
        // is bound.
        clearNewTarget (true);
    }

    // Resolve: the finished picture at full size.
    if (resolveFramebuffer == 0)
    {
        glGenFramebuffers (1, &resolveFramebuffer);
        // A renderbuffer is enough here: the finished picture is drawn to, blitted and read back,
        // but never sampled.
        glGenRenderbuffers (1, &resolveColour);
        resolveSize = {};
    }
    if (resolveSize[0] != width || resolveSize[1] != height)
    {
        glBindRenderbuffer (GL_RENDERBUFFER, resolveColour);
        glRenderbufferStorage (GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer (GL_RENDERBUFFER, 0);
        glBindFramebuffer (GL_FRAMEBUFFER, resolveFramebuffer);
        glFramebufferRenderbuffer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColour);
        if (glCheckFramebufferStatus (GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        {
            // As for the scene, a cleared size means another attempt on the next frame.
            resolveSize = {};
            return false;
        }
        resolveSize = { width, height };
    }

    // Quality: the rung of the scale, and the eases toward it, a full swing in 1.5 s.
    rung = scale > 0.99f ? 0 : (scale > 0.74f ? 1 : 2);
    const double now = nowMs();
    // The first call may step by a full 1.0, so both eases start at their targets. Later calls
    // step by the elapsed seconds over 1.5: 15 ms gives 0.01, so a full swing takes 100 such
    // frames. A negative easingClock gives a step of 0, which holds both eases for one frame
    // before the time counts on from now.
    double rate = 1.0;
    if (easingStarted)
        rate = easingClock < 0.0 ? 0.0 : std::max (0.0, (now - easingClock) * 0.001) / 1.5;
    easingStarted = true;
    // The step is limited to rate in both directions, and a smaller remaining difference is taken
    // whole, so an ease cannot swing past its target.
    const auto moveToward = [rate] (double& v, double target) { v += std::clamp (target - v, -rate, rate); };
    // belowEase leaves 0 as soon as the scale drops at all, while footEase does so only on the
    // lowest rung. At a scale of 0.75 the first heads for 1 and the second for 0.
    moveToward (belowEase, rung > 0 ? 1.0 : 0.0);
    moveToward (footEase, rung == 2 ? 1.0 : 0.0);
    easingClock = now;

    // Post: the scaled view under the panel, only once the scale drops.
    if (scale <= 0.99f)
    {
        // The bound of 0.99 is the same as for rung 0, so a post target exists on every frame with
        // rung > 0 that gets through this method. It is kept when the scale goes back up;
        // frameValues then ignores it because it looks at rung first.
        if (post.framebuffer == 0)
        {
            glGenFramebuffers (1, &post.framebuffer);
            glGenTextures (1, &post.colour);
            postSize = {};
        }
        if (postSize[0] != sw || postSize[1] != sh)
        {
            colourTexture (post.colour, sw, sh);
            glBindTexture (GL_TEXTURE_2D, 0);
            glBindFramebuffer (GL_FRAMEBUFFER, post.framebuffer);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, post.colour, 0);
            if (glCheckFramebufferStatus (GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            {
                postSize = {};
                return false;
            }
            postSize = { sw, sh };
            // This target has no depth attachment, so only its colour is cleared.
            clearNewTarget (false);
        }
    }
    return true;
}

// Starts the timing of one frame; endTiming has to follow before the next call, as GL allows only
// one running GL_TIME_ELAPSED query. The four queries form a ring: queryHead is the next slot to
// use and queriesPending counts those begun but not yet read.
void UnderwaterGl::beginTiming()
{
    queryBegun = false;
    fallbackTiming = false;
    if (timerQueriesWork)
    {
        ++frameCounter;
        bool untimed = false;
        // Results are read only once available, so the GPU is never waited on.
        while (queriesPending > 0)
        {
            // The oldest query lies queriesPending slots behind the head, and the added 4 keeps
            // the remainder from going negative. With head 1 and 3 pending it is (1 - 3 + 4) % 4 =
            // 2, and slots 2, 3 and 0 are in flight.
            const auto oldest = queries[static_cast<size_t> ((queryHead - queriesPending + 4) % 4)];
            GLint available = 0;
            glGetQueryObjectiv (oldest, GL_QUERY_RESULT_AVAILABLE, &available);
            if (available == 0)
            {
                // With all four in flight the head slot still holds an unread result, and
                // beginning it again would lose that, so this frame goes untimed. With fewer in
                // flight a slot is free and the frame is timed as usual.
                untimed = queriesPending == 4;
                break;
            }
            GLuint64 ns = 0;
            glGetQueryObjectui64v (oldest, GL_QUERY_RESULT, &ns);
            // Nanoseconds become milliseconds and feed a running average. A negative measuredGpuMs
            // means there is no sample yet, so the first is taken whole; later ones move the
            // average by a tenth of the difference: 10 ms with a sample of 12 becomes 10.2.
            const auto sample = static_cast<float> (static_cast<double> (ns) * 1e-6);
            // Some drivers' first result is garbage: no frame takes a second on the GPU.
            if (sample <= maxGpuSampleMs)
                measuredGpuMs = measuredGpuMs < 0.0f ? sample : measuredGpuMs + 0.1f * (sample - measuredGpuMs);
            // A rejected sample counts as read too; otherwise the loop would stay on the same
            // slot.
            --queriesPending;
        }
        if (! untimed)
        {
            glBeginQuery (GL_TIME_ELAPSED, queries[static_cast<size_t> (queryHead)]);
            queryHead = (queryHead + 1) % 4;
            ++queriesPending;
            // Tells endTiming that a query is running; ending one that was never begun is a GL
            // error.
            queryBegun = true;
        }
        return;
    }
    // Without queries: one frame in sixty, between two glFinish calls.
    if (frameCounter % 60 == 0)
    {
        // Drains the work queued earlier, so the clock starts with an idle GPU and the sample
        // holds this frame's draws alone. The wait is costly, hence only one frame in sixty.
        glFinish();
        fallbackStart = nowMs();
        fallbackTiming = true;
    }
    ++frameCounter;
}

// Closes whatever beginTiming opened and does nothing on an untimed frame. A query's result is not
// read here but in a later beginTiming, once it has arrived.
void UnderwaterGl::endTiming()
{
    if (queryBegun)
    {
        glEndQuery (GL_TIME_ELAPSED);
        queryBegun = false;
    }
    if (fallbackTiming)
    {
        // GL calls return before the GPU has done the work, so without this wait the clock would
        // measure little more than the time to submit it.
        glFinish();
        const auto sample = static_cast<float> (nowMs() - fallbackStart);
        measuredGpuMs = measuredGpuMs < 0.0f ? sample : measuredGpuMs + 0.1f * (sample - measuredGpuMs);
        fallbackTiming = false;
    }
}

// Draws a frame and copies it to the caller's framebuffer at (x, y) in one call. renderAhead and
// present are the two halves and can also be called apart, with the picture waiting in the resolve
// target in between.
void UnderwaterGl::render (int width, int height, int framebuffer, int x, int y, float scale)
{
    if (width < 1 || height < 1 || programs.post == 0)
        return;
    // A failed renderAhead skips present. Either failure can leave one of the frame's own targets
    // bound, so the caller's framebuffer is bound here; after a success present has already done
    // so.
    if (! renderAhead (width, height, scale) || ! present (width, height, framebuffer, x, y))
        glBindFramebuffer (GL_FRAMEBUFFER, static_cast<GLuint> (framebuffer));
}

// Renders into the resolve target and returns false if the size is empty, the post program is
// missing or a target could not be made. After a success the resolve framebuffer stays bound.
bool UnderwaterGl::renderAhead (int width, int height, float scale)
{
    if (width < 1 || height < 1 || programs.post == 0)
        return false;
    // The negated test catches NaN as well as zero and negative scales; together with infinity
    // they all fall back to full size.
    if (! (scale > 0.0f) || ! std::isfinite (scale))
        scale = 1.0f;
    auto scaled = [scale] (int side) {
        // Rounds to whole pixels and keeps every side at 2 or more, so no target is empty: 1920 at
        // 0.75 gives 1440, while 4 at 0.25 gives 1 and is raised to 2.
        const int s = static_cast<int> (Js::round (static_cast<double> (side) * static_cast<double> (scale)));
        return s < 3 ? 2 : s;
    };
    const int sw = scaled (width), sh = scaled (height);
    // The targets come first because this call also sets rung and the eases, which frameValues and
    // the passes read.
    if (! prepareTargets (sw, sh, width, height, scale))
        return false;

    // The timing encloses the whole loop, so with repeat above 1 the sample is the cost of all the
    // draws together.
    beginTiming();
    for (int i = 0; i < std::clamp (repeat, 1, 16); ++i)
        draw (sw, sh, width, height);
    endTiming();
    return true;
}

// Copies the last finished picture without drawing. It refuses when the size differs from that of
// the resolve target, for instance after a resize with no new renderAhead, and then leaves the
// bindings alone.
bool UnderwaterGl::present (int width, int height, int framebuffer, int x, int y)
{
    if (resolveFramebuffer == 0 || resolveSize[0] != width || resolveSize[1] != height || width < 1 || height < 1)
        return false;
    glBindFramebuffer (GL_READ_FRAMEBUFFER, resolveFramebuffer);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, static_cast<GLuint> (framebuffer));
    // Source and destination have the same size, so this copies pixel for pixel and the filter has
    // no effect.
    glBlitFramebuffer (0, 0, width, height, x, y, x + width, y + height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer (GL_FRAMEBUFFER, static_cast<GLuint> (framebuffer));
    return true;
}

// Reads the finished picture into pixels as four bytes each, the bottom row first as GL counts
// rows. On failure the three outputs keep their values.
bool UnderwaterGl::readStill (std::vector<std::uint8_t>& pixels, int& width, int& height)
{
    if (resolveFramebuffer == 0 || resolveSize[0] <= 0 || resolveSize[1] <= 0)
        return false;
    GLint previous = 0;
    glGetIntegerv (GL_READ_FRAMEBUFFER_BINDING, &previous);
    // The widening comes before the multiplication, so a large picture cannot overflow an int.
    pixels.resize (static_cast<size_t> (resolveSize[0]) * static_cast<size_t> (resolveSize[1]) * 4);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, resolveFramebuffer);
    // Rows have to follow each other without padding to fit the buffer sized above. With an
    // alignment of 8, a row of 3 pixels would take 16 bytes instead of 12.
    glPixelStorei (GL_PACK_ALIGNMENT, 1);
    glReadPixels (0, 0, resolveSize[0], resolveSize[1], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer (GL_READ_FRAMEBUFFER, static_cast<GLuint> (previous));
    width = resolveSize[0];
    height = resolveSize[1];
    return true;
}

//==================================================================================================

void UnderwaterGl::setLight (std::uint32_t p, const Frame& f)
{
    // Sends what the programs share about light, fog, caustics and lamps; p has to be in use. The
    // programs that place geometry get it through setCommon, the full-screen ones call it
    // directly.
    const auto& [A, B] = shaftBasis();
    // Unit 2 is where draw binds the caustic texture for the whole frame; the two numbers have to
    // agree.
    setInt (p, "uCaustic", 2);
    set (p, "uLight", lightDirection());
    set (p, "uShaftA", A);
    set (p, "uShaftB", B);
    set (p, "uFogLevel", f.fogLevel);
    set (p, "uFogDeep", f.fogDeep);
    set (p, "uFogUp", f.fogUp);
    set (p, "uSunGlow", f.sunGlow);
    set (p, "uShaftCol", f.shaftColour);
    set (p, "uFogK", 0.03846154f);
    set (p, "uSilt", f.silt);
    set (p, "uTime", world.clock);
    set (p, "uCauGain", world.causticGain);
    set (p, "uCauOff1", f.cauOff1);
    set (p, "uCauOff2", f.cauOff2);
    set (p, "uCauOffW", f.cauOffW);
    set (p, "uShaftOff1", f.shaftOff1);
    set (p, "uShaftOff2", f.shaftOff2);
    set (p, "uRayDrift", f.rayDrift);
    set (p, "uRayDrift2", f.rayDrift2);
    // The camera measured from the corner of its own cell. The world's ground plane is x and y,
    // but in the shaders height is the second component, so fracY goes third.
    set (p, "uCamRel", std::array<float, 3> { f.fracX, f.eye, f.fracY });
    set (p, "uLampPos0", f.lampPos0);
    set (p, "uLampPos1", f.lampPos1);
    set (p, "uLampDir", f.lampDir);
    set (p, "uLampOn", 1.0f);
    // The age is held at 10000, so a flash long past, or one with an infinite age, still reaches
    // the shader as a finite float.
    set (p, "uHitT", std::min (world.flashAge, 10000.0), world.flashStrength);
}

void UnderwaterGl::setCommon (std::uint32_t p, const Frame& f)
{
    setInt (p, "uHeight", 0);
    // The position goes out as whole cell and fraction, so the shaders work with small numbers: x
    // = 1234.75 becomes 1234 and 0.75. Added up in one float, positions far from the origin would
    // lose their fine steps.
    set (p, "uCamCell", f.cellX, f.cellY);
    set (p, "uCamFrac", std::array<float, 2> { f.fracX, f.fracY });
    set (p, "uOff0", f.off0);
    set (p, "uOff1", f.off1);
    set (p, "uOff2", f.off2);
    std::array<float, 16> m {};
    for (size_t i = 0; i < 16; ++i)
        m[i] = static_cast<float> (f.viewProj[i]);
    // viewProj is already stored column by column as GL expects, hence no transpose.
    glUniformMatrix4fv (at (p, "uViewProj"), 1, GL_FALSE, m.data());
    setLight (p, f);
}

// Draws the listed index ranges of one floor mesh. The vertex array has to carry an element buffer
// of 32-bit indices.
void UnderwaterGl::drawRuns (std::uint32_t vertexArray, const Runs& runs)
{
    if (runs.firsts.empty())
        return;
    glBindVertexArray (vertexArray);
    runOffsets.resize (runs.firsts.size());
    // GL wants byte offsets in the form of pointers, and an index takes four bytes: a run starting
    // at index 960 has offset 3840.
    for (size_t i = 0; i < runs.firsts.size(); ++i)
        runOffsets[i] = reinterpret_cast<const void*> (static_cast<std::uintptr_t> (runs.firsts[i]) * 4);
    if (multiDraw)
    {
        // Both branches draw the same triangles; this one needs a single call for all the runs.
        glMultiDrawElements (GL_TRIANGLES, runs.counts.data(), GL_UNSIGNED_INT, runOffsets.data(),
                             static_cast<GLsizei> (runs.counts.size()));
    }
    else
    {
        for (size_t i = 0; i < runs.firsts.size(); ++i)
            glDrawElements (GL_TRIANGLES, runs.counts[i], GL_UNSIGNED_INT, runOffsets[i]);
    }
}

void UnderwaterGl::drawFloor (const Frame& f)
{
    // floorRuns also refills fineRuns and coarseRuns, so it has to run before the two drawRuns
    // below. Both meshes share the placement it returns and all uniforms set here.
    const auto placement = floorRuns (f);
    const GLuint p = programs.floor;
    glUseProgram (p);
    setCommon (p, f);
    setInt (p, "uDetail", 1);
    set (p, "uDetOff0", f.detOff0);
    set (p, "uDetOff1", f.detOff1);
    set (p, "uLvlOrigin", placement.originX, placement.originZ);
    set (p, "uCellSize", 1.5f);
    set (p, "uMorph", placement.morphNear, placement.morphFar);
    drawRuns (fineFloor.array, fineRuns);
    drawRuns (coarseFloor.array, coarseRuns);
}

// Draws one kind of particle, six vertices each, from the empty vertex array, so the shader has
// only the vertex number to go by. The caller has the particle program in use, with the common and
// camera uniforms set.
void UnderwaterGl::drawParticles (const Frame& f, int kind, int particles, const Vec3& box, const Vec3& wrapOffset,
                                  const Vec3& flow, double amount, double sizeFactor)
{
    if (amount < 0.005)
        return;
    const GLuint p = programs.particle;
    // Rounds up, so an odd count leaves the extra particle in the half that stays: 5 gives 3.
    const int half = (particles + 1) / 2;
    set (p, "uKind", static_cast<float> (kind));
    set (p, "uAmount", amount);
    set (p, "uSizeK", sizeFactor);
    set (p, "uSpeed", world.speed);
    set (p, "uTanH", f.tanX);
    // The level heading as a ground-plane vector: forward is (sinH, -cosH), and right is that
    // turned by a quarter.
    set (p, "uFwdLevel", f.sinH, -f.cosH);
    set (p, "uRightLevel", f.cosH, f.sinH);
    set (p, "uBox", box);
    set (p, "uWrapOff", wrapOffset);
    set (p, "uFlowAcc", flow);
    set (p, "uThin", static_cast<double> (half), 1.0 - footEase);
    // The second half fades with the foot and is left out once it has.
    const int drawn = footEase >= 1.0 ? half : particles;
    // With 2200 particles this is 13200 vertices, and 6600 once footEase has reached 1.
    glDrawArrays (GL_TRIANGLES, 0, 6 * drawn);
}

void UnderwaterGl::drawVisitor (const Frame& f)
{
    const auto& v = world.visitor;
    const int n = static_cast<int> (sprites.lamps.size());
    // The negated comparisons also turn away NaN. Past this line n is above zero and pxPerMetre is
    // positive, so the divisions below have no zero divisor.
    if (! v.active || ! (v.visibility > 0.003) || textures.atlas == 0 || n == 0 || ! (sprites.pxPerMetre > 0.0))
        return;

    const double size = UnderwaterWorld::worldSize;
    // The world repeats every worldSize, so the offset is brought to the nearest copy: with size
    // S, an offset of 0.9 S becomes -0.1 S.
    double dx = v.x - f.x, dy = v.y - f.y;
    dx -= size * Js::round (dx / size);
    dy -= size * Js::round (dy / size);
    const double dist = Js::hypot (dx, dy);
    // Unit vector from the camera to the visitor. At distance zero the division is skipped and
    // both parts are zero.
    const double ux = dist > 0.0 ? dx / dist : dx, uy = dist > 0.0 ? dy / dist : dy;

    // The atlas cell of the heading the camera sees.
    const double a = Js::atan2 (v.dirY * ux - v.dirX * uy, -(v.dirY * uy + v.dirX * ux));
    // fmod keeps the sign of its input, so the added 360 and second fmod bring each angle into 0
    // to 360: -90 becomes 270.
    double degrees = std::fmod (std::fmod (a * 180.0 / 3.141592653589793, 360.0) + 360.0, 360.0);
    // The heading as a fractional cell number. With 16 cells of 22.5 degrees, 30 degrees gives
    // 1.33: cells 1 and 2 are blended, the second with weight 0.33. The remainders keep both
    // indices in range, so the last cell blends into cell 0.
    const double cellAngle = degrees / (360.0 / n);
    const int i0 = static_cast<int> (std::floor (cellAngle)) % n;
    const int i1 = (i0 + 1) % n;
    const double mixing = cellAngle - std::floor (cellAngle);

    // Adding the camera's fraction turns an offset from the camera into one from its cell corner,
    // the space the view matrix works in.
    const Vec3 centre { dx + f.fracX, v.height, dy + f.fracY };
    // Level and at right angles to the line of sight, so the sprite turns about its upright axis
    // to face the camera but never tilts.
    const Vec3 side { -uy, 0.0, ux };
    const double halfWidth = sprites.cellWidth / sprites.pxPerMetre / 2.0;
    const double halfHeight = sprites.cellHeight / sprites.pxPerMetre / 2.0;
    const int columns = std::max (sprites.atlasColumns, 1), atlasRows = std::max (sprites.atlasRows, 1);
    const auto rect = [&] (GLuint p, const char* name, int i) {
        // Cells are numbered along the rows: with 4 columns, cell 5 lies in column 1 of row 1. The
        // cast comes before the division, which would otherwise be an integer one and give 0.
        const int column = i % columns, row = i / columns;
        glUniform4f (at (p, name), static_cast<float> (column) / columns, static_cast<float> (row) / atlasRows,
                     static_cast<float> (column + 1) / columns, static_cast<float> (row + 1) / atlasRows);
    };

    GLuint p = programs.sprite;
    glUseProgram (p);
    glBindVertexArray (empty.array);
    setCommon (p, f);
    bindTexture (5, textures.atlas);
    setInt (p, "uAtlas", 5);
    set (p, "uLightK", 1.35f);
    set (p, "uFade", v.visibility);
    set (p, "uCenter", centre);
    set (p, "uAxisA", side[0] * halfWidth, 0.0, side[2] * halfWidth);
    set (p, "uAxisB", 0.0, halfHeight, 0.0);
    rect (p, "uRect0", i0);
    rect (p, "uRect1", i1);
    set (p, "uMix", mixing);
    glDrawArrays (GL_TRIANGLES, 0, 6);

    // The lamps: a disc and a beam each, added.
    p = programs.glow;
    glUseProgram (p);
    setCommon (p, f);
    // Lamp light adds up, so the order of the discs and beams does not matter.
    glBlendFunc (GL_ONE, GL_ONE);
    // The lamps of both neighbouring cells are drawn with weights that sum to 1, so they cross
    // over just as the two sprite pictures do and do not jump from cell to cell.
    for (const auto& [cellIndex, weight] : { std::pair { i0, 1.0 - mixing }, std::pair { i1, mixing } })
        for (const auto& lamp : sprites.lamps[static_cast<size_t> (cellIndex)])
        {
            const double k = std::max (lamp.size, 0.0);
            const double along = (lamp.x - sprites.cellWidth / 2.0) / sprites.pxPerMetre;
            // Pixel rows count downward, so the height is half the cell minus lamp.y. The 0.4
            // moves the lamp towards the camera, in front of the sprite's plane.
            const Vec3 at3 { centre[0] + along * side[0] - 0.4 * ux, (sprites.cellHeight / 2.0 - lamp.y) / sprites.pxPerMetre + v.height,
                             centre[2] + along * side[2] - 0.4 * uy };
            // Size sets both radius and brightness: k = 1 gives rho 0.9 and c 1.0, k = 0 gives
            // 0.35 and 0.25.
            const double rho = 0.55 * k + 0.35, c = 0.75 * k + 0.25, fade = weight * v.visibility;
            set (p, "uMode", 0.0f);
            set (p, "uCenter", at3);
            set (p, "uAxisA", rho * side[0], 0.0, rho * side[2]);
            set (p, "uAxisB", 0.0, rho, 0.0);
            set (p, "uColor", c * fade, 0.88 * c * fade, 0.7 * c * fade);
            glDrawArrays (GL_TRIANGLES, 0, 6);

            // The larger the lamp appears, the shorter its beam: 5.5 at k = 0 and 1.1 at k = 1.
            const double lb = (1.0 - 0.8 * k) * 5.5;
            const Vec3 beam { lamp.dirX * side[0], -lamp.dirY, lamp.dirX * side[2] };
            set (p, "uMode", 1.0f);
            // The centre lies half a length along the beam and uAxisA is that same half length, so
            // the beam starts at the lamp. uAxisB is at right angles to it, since dirX dirY - dirY
            // dirX = 0.
            set (p, "uCenter", at3[0] + beam[0] * lb / 2.0, at3[1] + beam[1] * lb / 2.0, at3[2] + beam[2] * lb / 2.0);
            set (p, "uAxisA", beam[0] * lb / 2.0, beam[1] * lb / 2.0, beam[2] * lb / 2.0);
            set (p, "uAxisB", lamp.dirY * side[0] * 0.5, lamp.dirX * 0.5, lamp.dirY * side[2] * 0.5);
            set (p, "uColor", 0.22 * fade, 0.1936 * fade, 0.154 * fade);
            glDrawArrays (GL_TRIANGLES, 0, 6);
        }
    // Goes back to the premultiplied blend that draw set, which the jellies and particles after
    // this rely on.
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    bindTexture (5, 0);
}

// Draws one complete picture into the resolve target: values and lists on the CPU, uploads, opaque
// passes, blended passes, post and last the panel. It needs the targets, rung and eases from
// prepareTargets.
void UnderwaterGl::draw (int sw, int sh, int width, int height)
{
    const Frame f = frameValues (sw, sh, width, height);
    // Every draw advances the jellies, so repeated draws move them repeat times a frame.
    world.updateJellies (world.lastDt);
    listJellies (f);
    listCells (f);

    glBindBuffer (GL_ARRAY_BUFFER, jellyBuffer);
    // Asking for new storage with no data lets the driver set the old block aside while the GPU
    // may still read it, so the upload need not wait for the previous draw.
    glBufferData (GL_ARRAY_BUFFER, static_cast<GLsizeiptr> (jellyStaging.size() * sizeof (float)), nullptr, GL_DYNAMIC_DRAW);
    if (jellyCount > 0)
        glBufferSubData (GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr> (jellyCount) * 64, jellyStaging.data());
    glBindBuffer (GL_ARRAY_BUFFER, cellBuffer);
    // Sized by the list's capacity and not its length, so the store stays the same size from frame
    // to frame; at least two ints, so it is never empty.
    glBufferData (GL_ARRAY_BUFFER, static_cast<GLsizeiptr> (std::max<size_t> (cellList.capacity(), 2) * sizeof (std::int32_t)),
                  nullptr, GL_DYNAMIC_DRAW);
    if (! cellList.empty())
        glBufferSubData (GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr> (cellList.size() * sizeof (std::int32_t)), cellList.data());
    glBindBuffer (GL_ARRAY_BUFFER, 0);

    glBindFramebuffer (GL_FRAMEBUFFER, scene.framebuffer);
    // All the state the opaque passes depend on is set here, since the caller may have left
    // anything behind. The depth mask has to be open before glClear, which would otherwise leave
    // the old depth in place.
    glViewport (0, 0, sw, sh);
    glDisable (GL_BLEND);
    glEnable (GL_DEPTH_TEST);
    glDepthFunc (GL_LEQUAL);
    glDisable (GL_CULL_FACE);
    glDisable (GL_SCISSOR_TEST);
    glDepthMask (GL_TRUE);
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The cover lays the nearest depth under the opaque panel, so nothing there is shaded.
    if (f.coverLaid)
    {
        glUseProgram (programs.cover);
        glBindVertexArray (cover.array);
        // Only depth is written, and with GL_ALWAYS it is laid down without a comparison. Both
        // settings go back at once, or the passes after this would draw no colour and ignore
        // depth.
        glColorMask (GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthFunc (GL_ALWAYS);
        glDrawArrays (GL_TRIANGLES, 0, cover.count);
        glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthFunc (GL_LEQUAL);
    }

    // These units match the sampler numbers in setCommon, drawFloor and setLight, and the textures
    // stay bound for the whole draw.
    bindTexture (0, textures.height);
    bindTexture (1, textures.detail);
    bindTexture (2, textures.caustic);

    // At full quality the floor goes first. On lower rungs it waits until after the rocks, worms
    // and plants, whose depth then rejects the floor pixels they hide.
    if (rung == 0)
        drawFloor (f);

    // Rocks: boulders, then spires.
    {
        const GLuint p = programs.rock;
        glUseProgram (p);
        glBindVertexArray (rocks.array);
        setCommon (p, f);
        for (int kind = 0; kind < 2; ++kind)
        {
            const auto& slice = slices[static_cast<size_t> (kind)];
            if (slice.count <= 0)
                continue;
            const auto& row = UnderwaterWorld::fieldKinds[static_cast<size_t> (kind)];
            setInt (p, "uRockM", UnderwaterWorld::fieldRepeat (kind));
            set (p, "uRockCell", row.spacing);
            set (p, "uRockProb", row.density);
            set (p, "uRockSize", row.minSize, row.maxSize);
            set (p, "uTall", kind == 1 ? 1.0f : 0.0f);
            // The instances count from 0 within each draw, so the start of this kind's slice of
            // the cell list has to come in through bindCells.
            bindCells (slice.start);
            glDrawArraysInstanced (GL_TRIANGLES, 0, 480, slice.count);
        }
    }

    // Falls from 290 to 40 as footEase goes from 0 to 1. uThin spans the last 15 before it, and
    // listCells drops the thinning cells just beyond it.
    const double D = f.thinDistance;
    if (slices[2].count > 0)
    {
        const GLuint p = programs.worm;
        glUseProgram (p);
        glBindVertexArray (worms.array);
        setCommon (p, f);
        setInt (p, "uWormM", UnderwaterWorld::fieldRepeat (2));
        set (p, "uThin", D - 15.0, D);
        set (p, "uWormCell", 1.1f);
        bindCells (slices[2].start);
        glDrawElementsInstanced (GL_TRIANGLES, worms.count, GL_UNSIGNED_SHORT, nullptr, slices[2].count);
    }

    {
        const GLuint p = programs.flora;
        glUseProgram (p);
        setCommon (p, f);
        set (p, "uSpeed", world.speed);
        set (p, "uThin", D - 15.0, D);
        for (int k = 0; k < 5; ++k)
        {
            // The field tables hold rocks in 0 and 1, worms in 2 and these five kinds from 3 on,
            // while flora itself counts from 0.
            const auto& slice = slices[static_cast<size_t> (k + 3)];
            if (slice.count <= 0)
                continue;
            const auto& row = UnderwaterWorld::fieldKinds[static_cast<size_t> (k + 3)];
            const auto& g = flora[static_cast<size_t> (k)];
            glBindVertexArray (g.array);
            setInt (p, "uFloraM", UnderwaterWorld::fieldRepeat (k + 3));
            set (p, "uFloraCell", row.spacing);
            set (p, "uFloraKind", static_cast<float> (k));
            set (p, "uFloraDensity", row.density);
            set (p, "uFloraSize", row.minSize, row.maxSize);
            bindCells (slice.start);
            glDrawElementsInstanced (GL_TRIANGLES, g.count, GL_UNSIGNED_SHORT, nullptr, slice.count);
        }
    }

    if (rung > 0)
        drawFloor (f);

    // The open water, on the far plane: only where nothing was drawn.
    {
        const GLuint p = programs.water;
        glUseProgram (p);
        // One triangle of three vertices covers the screen. Its depth equals the cleared value, so
        // it passes only because the comparison is GL_LEQUAL; GL_LESS would lose the open water.
        glBindVertexArray (empty.array);
        setLight (p, f);
        set (p, "uCamFwd", f.basis.forward);
        set (p, "uCamRight", f.basis.right);
        set (p, "uCamUp", f.basis.up);
        set (p, "uTanHalf", f.tanX, f.tanY);
        set (p, "uShear", shear);
        glDrawArrays (GL_TRIANGLES, 0, 3);
    }

    // Premultiplied colours from here on, tested against the depth but not writing it.
    glEnable (GL_BLEND);
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask (GL_FALSE);

    drawVisitor (f);

    // Both meshes use the same jelly records. Tendrils come first, so the bells blend over them.
    for (const auto& [p, g] : { std::pair { programs.tendril, &tendrils }, std::pair { programs.bell, &bells } })
    {
        glUseProgram (p);
        glBindVertexArray (g->array);
        setCommon (p, f);
        set (p, "uCamR", f.basis.right);
        set (p, "uCamU", f.basis.up);
        if (jellyCount > 0)
            glDrawElementsInstanced (GL_TRIANGLES, g->count, GL_UNSIGNED_SHORT, nullptr, jellyCount);
    }

    {
        const GLuint p = programs.particle;
        glUseProgram (p);
        glBindVertexArray (empty.array);
        setCommon (p, f);
        set (p, "uCamR", f.basis.right);
        set (p, "uCamU", f.basis.up);
        set (p, "uCamF", f.basis.forward);
        const auto& d = world.drifts;
        const double h = world.eyeHeight;
        // The first kind fills a box that wraps around the camera; only its fraction of the box is
        // sent: x = 100 gives fract (100 / 44) = 0.27. The other two scale with the boost eases,
        // and drawParticles skips them while these are near zero.
        drawParticles (f, 0, 2200, { 44.0, 22.0, 44.0 }, { fract (world.x / 44.0), fract (h / 22.0), fract (world.y / 44.0) },
                       { d[0], d[1], d[2] }, 1.0, 0.075);
        drawParticles (f, 1, 2800, { 0.0, 1.6, 16.0 }, {}, { d[3], d[4], d[5] }, world.boostEaseSlow, 0.3);
        drawParticles (f, 2, 650, { 0.0, 3.8, 12.0 }, {}, { d[6], d[7], d[8] }, world.boostEaseFast, 0.045);
    }

    glDisable (GL_BLEND);
    glDepthMask (GL_TRUE);

    // Post: shafts, rays and the tone curve, into the scaled post target under a panel drawn
    // over the view, else straight into the full-size picture.
    if (f.useOver)
    {
        glBindFramebuffer (GL_FRAMEBUFFER, post.framebuffer);
        glViewport (0, 0, sw, sh);
    }
    else
    {
        glBindFramebuffer (GL_FRAMEBUFFER, resolveFramebuffer);
        glViewport (0, 0, width, height);
    }
    // The remaining passes cover the whole picture. The scene framebuffer is no longer bound, so
    // its colour and depth can now be sampled.
    glDisable (GL_DEPTH_TEST);
    bindTexture (7, textures.mask);
    const double maskScaleX = mask.step >= 1 ? static_cast<double> (mask.width) / mask.step : 1.0;
    const double maskScaleY = mask.step >= 1 ? static_cast<double> (mask.height) / mask.step : 1.0;
    {
        const GLuint p = programs.post;
        glUseProgram (p);
        glBindVertexArray (empty.array);
        setLight (p, f);
        bindTexture (3, scene.colour);
        bindTexture (4, scene.depth);
        setInt (p, "uColour", 3);
        setInt (p, "uDepth", 4);
        set (p, "uCamFwd", f.basis.forward);
        set (p, "uCamRight", f.basis.right);
        set (p, "uCamUp", f.basis.up);
        set (p, "uTanHalf", f.tanX, f.tanY);
        set (p, "uShear", shear);
        // These have to be the planes frameValues built the projection from, or the stored depths
        // would not match the distances taken from them.
        set (p, "uNear", nearPlane);
        set (p, "uFar", farPlane);
        set (p, "uShaftGain", 3.3f);
        setInt (p, "uMask", 7);
        set (p, "uMaskScale", maskScaleX, maskScaleY);
        set (p, "uMaskOn", f.coverLaid ? 1.0f : 0.0f);
        glDrawArrays (GL_TRIANGLES, 0, 3);
        // Releases the scene textures, which are render targets again in the next draw.
        bindTexture (4, 0);
        bindTexture (3, 0);
    }

    // Four cases follow. Scaled without a panel, the post picture is stretched to full size by a
    // blit; scaled with a panel, the panel pass brings it in; at full size, the panel is blended
    // over the finished picture; at full size without one, nothing is left to do.
    const bool withPanel = live && textures.dashboard != 0 && textures.sea != 0;
    if (f.useOver && ! withPanel)
    {
        glBindFramebuffer (GL_READ_FRAMEBUFFER, post.framebuffer);
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
        glBlitFramebuffer (0, 0, sw, sh, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer (GL_FRAMEBUFFER, resolveFramebuffer);
        glViewport (0, 0, width, height);
    }
    else if (withPanel)
    {
        GLuint p = programs.panel;
        if (f.useOver)
        {
            glBindFramebuffer (GL_FRAMEBUFFER, resolveFramebuffer);
            glViewport (0, 0, width, height);
            glClear (GL_COLOR_BUFFER_BIT);
            // panelOver serves while belowEase is still moving, panelFlat once it has arrived.
            // Both read the post picture themselves, so blending stays off for them.
            p = belowEase >= 1.0 ? programs.panelFlat : programs.panelOver;
        }
        glUseProgram (p);
        glBindVertexArray (empty.array);
        setLight (p, f);
        if (f.useOver)
        {
            bindTexture (3, post.colour);
            setInt (p, "uPost", 3);
        }
        else
        {
            glEnable (GL_BLEND);
            glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
        bindTexture (5, textures.dashboard);
        bindTexture (6, textures.sea);
        setInt (p, "uDash", 5);
        setInt (p, "uSea", 6);
        setInt (p, "uMask", 7);
        set (p, "uMaskScale", maskScaleX, maskScaleY);
        set (p, "uFlat", belowEase);
        set (p, "uPanelGain", 1.0 - 0.35 * f.silt);
        set (p, "uCauScale", 6.0, 3.4);
        // The distance travelled keeps growing, so only the wrapped fraction goes out: t = 1000
        // gives 0.08 * 1000 / 2.1 = 38.095, sent as 0.095. The divisors are the periods
        // frameValues uses for the caustic offsets.
        const double t = world.travelled;
        set (p, "uPanelOff1", fract (0.08 * t / 2.1), fract (0.08 * t * 0.37 / 2.1));
        set (p, "uPanelOff2", fract (-0.6 * 0.08 * t / 1.44), fract (0.8 * 0.08 * t / 1.44));
        set (p, "uPanelOffW", fract (0.08 * t / 19.0), fract (0.04 * t / 19.0));
        glDrawArrays (GL_TRIANGLES, 0, 3);
        glDisable (GL_BLEND);
        bindTexture (6, 0);
        bindTexture (5, 0);
        bindTexture (3, 0);
    }

    bindTexture (7, 0);
    glDepthMask (GL_TRUE);
    // Leaves no vertex array or program of this frame bound, and unit 0 active for whoever draws
    // next.
    glBindVertexArray (0);
    glUseProgram (0);
    glActiveTexture (GL_TEXTURE0);
}
} // namespace zephyramp::underwater
