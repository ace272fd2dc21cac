/*
 * Records what a view asks of its drive, and the lines written to the GPU log, so that tests can
 * check both without a real scene. A test fills in the plain settings first, then the view calls
 * the drive, and the test reads the counters while that goes on. The settings have no lock, so
 * they must stay as they are once the view runs. The renderer's name and the log lines are guarded
 * by mutexes and handed out as copies.
 */
#pragma once

#include "underwater/Drive.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace gltest
{
/** A drive that draws nothing and says what it was told: the scene view's test double. The
    counters are atomic because the GL thread calls the drive while the test reads them. */
class FakeDrive : public zephyramp::bramble::Drive
{
public:
    const char* name() const override { return "Fake"; }
    int gearCount() const override { return 3; }
    void setGear (int g) override { gear = g; }
    void setBoost (bool) override {}
    void setSteer (float s) override { steer = s; }
    void setStopped (bool) override {}
    void setOption (int) override {}
    void setSwitches (bool, bool) override {}
    void hear (float level, float) override { heard = level; }
    void setExtra (float) override {}
    void setLit (bool on) override { lit = on; }
    void step (double) override
    {
        ++steps;
        int none = 0;
        // The exchange succeeds only while the value is 0, so the first advance wins: pose, step,
        // step leaves 1. A failed exchange overwrites its expected value, hence a fresh local for
        // each call.
        firstAdvance.compare_exchange_strong (none, 2);
    }
    void pose (int, bool) override
    {
        ++poses;
        int none = 0;
        firstAdvance.compare_exchange_strong (none, 1);
    }
    void restart (double, double, double) override {}
    void idle() override {}
    float speed() const override { return 0.0f; }
    float speedFor (int) const override { return 0.0f; }
    double viewShare() const override { return 0.45; }
    int look() const override { return 4; }
    std::string caption() const override { return {}; }

    bool initGl() override
    {
        // Counted before the outcome is known, so a refused start counts as well.
        ++inits;
        // glGetString returns null when no context is current; the name then stays as it was.
        if (const auto* text = juce::gl::glGetString (juce::gl::GL_RENDERER))
        {
            const std::lock_guard lock (rendererMutex);
            rendererText = reinterpret_cast<const char*> (text);
        }
        return startsGl;
    }
    std::string glError() const override { return error; }
    void releaseGl() override { ++releases; }
    void render (int width, int height, int, int x, int y, float scale) override
    {
        ++renders;
        lastWidth = width;
        lastHeight = height;
        lastX = x;
        lastY = y;
        lastScale = scale;
    }
    int maxLevel() const override { return levels; }
    void setLevel (int) override {}
    float gpuMs() const override { return frameMs; }
    bool readStill (std::vector<std::uint8_t>& pixels, int& width, int& height) override
    {
        // Without still bytes the caller's three variables are left untouched.
        if (stillBytes.empty())
            return false;
        pixels = stillBytes;
        width = stillWidth;
        height = stillHeight;
        return true;
    }
    int renderWidth() const override { return lastWidth; }
    int renderHeight() const override { return 0; }
    void setRepeat (int) override {}
    bool showing() const override { return sees; }
    void setLive (bool) override {}
    // The left half is open glass: u = 0.25 is open, 0.5 is not.
    bool glassOpen (float u, float) const override { return u < 0.5f; }
    bool keepsPicture() const override { return drawsAhead; }
    bool renderAhead (int width, int height, float) override
    {
        // A refusal leaves the count and the last size unchanged.
        if (! drawsAhead)
            return false;
        ++aheads;
        lastWidth = width;
        lastHeight = height;
        return true;
    }
    bool present (int, int, int, int, int) override
    {
        // There must be a picture to show again: at least one render or renderAhead has to come
        // first, even with showsAgain set.
        if (! showsAgain || renders.load() + aheads.load() == 0)
            return false;
        ++presents;
        return true;
    }

    std::string renderer()
    {
        const std::lock_guard lock (rendererMutex);
        return rendererText;
    }

    // What the test sets before the view starts.
    bool startsGl = true;
    // What glError returns, whether or not startsGl makes the start fail.
    std::string error = "forced failure";
    int levels = 0;
    float frameMs = 2.0f;
    bool sees = true;
    bool drawsAhead = false; ///< renderAhead works and the drive says it keeps its picture
    bool showsAgain = false; ///< present shows the last picture again
    std::vector<std::uint8_t> stillBytes; ///< rows bottom first
    int stillWidth = 0, stillHeight = 0;

    // What the view did.
    std::atomic<int> inits { 0 }, releases { 0 }, renders { 0 }, steps { 0 }, poses { 0 }, gear { 0 };
    std::atomic<int> aheads { 0 }, presents { 0 };
    std::atomic<int> firstAdvance { 0 }; ///< 1 when the first frame posed, 2 when it stepped
    // heard starts at -1, so a test can tell a drive that was never given a level from one that
    // heard silence, 0.
    std::atomic<float> steer { 0.0f }, heard { -1.0f }, lastScale { 0.0f };
    std::atomic<bool> lit { false };
    // The position starts at -1 because 0 is an ordinary place to draw at.
    std::atomic<int> lastWidth { 0 }, lastHeight { 0 }, lastX { -1 }, lastY { -1 };

private:
    std::mutex rendererMutex;
    std::string rendererText;
};

/** The GPU log seam's double: every line, from whichever thread wrote it. */
struct LogRecorder
{
    struct Line
    {
        std::string name, context, message;
    };

    std::mutex mutex;
    std::vector<Line> lines;

    void write (const std::string& name, const std::string& context, const std::string& message)
    {
        const std::lock_guard lock (mutex);
        lines.push_back ({ name, context, message });
    }

    // The caller can walk its copy while other threads go on writing; a reference to the vector
    // could be left dangling when it grows.
    std::vector<Line> copy()
    {
        const std::lock_guard lock (mutex);
        return lines;
    }
};
} // namespace gltest
