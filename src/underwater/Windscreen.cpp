#include "underwater/Windscreen.h"

#include <algorithm>
#include <cmath>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace zephyramp::bramble
{
using namespace juce::gl;

namespace
{
constexpr float slowMs = 4.0f;     // a frame above this is slow
constexpr float calmMs = 3.0f;     // the next step must stay below this
constexpr int slowChecksToAct = 5; // seconds
constexpr int calmChecksToAct = 30;

int nearest (double v) noexcept { return static_cast<int> (std::lrint (v)); } // ties to even

std::string glText (GLenum which)
{
    const auto* text = reinterpret_cast<const char*> (glGetString (which));
    return text != nullptr && *text != '\0' ? std::string (text) : std::string ("?");
}

/** Leaves the GL state as the framework's component painting expects it. */
void restoreState (unsigned int framebuffer)
{
    glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_CULL_FACE);
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_BLEND);
    glBindVertexArray (0);
    glUseProgram (0);
}

/** An opaque image of RGBA bytes whose rows run bottom first. */
juce::Image imageOfRows (const std::vector<std::uint8_t>& pixels, int w, int h, juce::Image::PixelFormat format)
{
    juce::Image image (format, w, h, false);
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* row = pixels.data() + static_cast<size_t> (h - 1 - y) * static_cast<size_t> (w) * 4;
        for (int x = 0; x < w; ++x)
            out.setPixelColour (x, y, juce::Colour (row[x * 4], row[x * 4 + 1], row[x * 4 + 2]));
    }
    return image;
}
} // namespace

bool displayRunsGl()
{
   #if JUCE_LINUX || JUCE_BSD
    // A connection of our own for one question, through the same library the framework loads.
    static const bool runs = [] {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using Open = void* (*) (const char*);
        using Query = int (*) (void*, const char*, int*, int*, int*);
        using Close = int (*) (void*);
        const auto open = reinterpret_cast<Open> (dlsym (x11, "XOpenDisplay"));
        const auto query = reinterpret_cast<Query> (dlsym (x11, "XQueryExtension"));
        const auto close = reinterpret_cast<Close> (dlsym (x11, "XCloseDisplay"));
        if (open == nullptr || query == nullptr || close == nullptr)
            return false;
        void* display = open (nullptr);
        if (display == nullptr)
            return false;
        int opcode = 0, event = 0, error = 0;
        const bool glx = query (display, "GLX", &opcode, &event, &error) != 0;
        close (display);
        return glx;
    }();
    return runs;
   #else
    return true;
   #endif
}

Windscreen::Windscreen (std::unique_ptr<Drive> sceneDrive, Clock sceneClock)
    : drive (std::move (sceneDrive)),
      clock (std::move (sceneClock)),
      vblank (this, [this] { pulse(); })
{
    if (! clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes() * 0.001; };
    name.set ("a windscreen of no amp");
    keyIsDown = [] (int code) { return juce::KeyPress::isKeyCurrentlyDown (code); };
    governor.maxLevel = drive != nullptr ? std::max (drive->maxLevel(), 0) : 0;

    setOpaque (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    context.setRenderer (this);
    context.setComponentPaintingEnabled (false);
    context.setContinuousRepainting (false);
    lastRepaint = lastFpsTime = now();
}

Windscreen::~Windscreen()
{
    leaveGl();
    // The own context closes before the drive goes: openGLContextClosing releases the drive's GL.
    context.detach();
}

double Windscreen::now() const { return clock(); }

juce::OpenGLContext& Windscreen::contextInUse() noexcept
{
    auto* shared = sharedContext.load();
    return shared != nullptr ? *shared : context;
}

void Windscreen::enterGl()
{
    if (attached.load())
        return;
    showing = false;
    if (sharedContext.load() == nullptr)
        context.attachTo (*this);
    attached = true;
}

void Windscreen::leaveGl()
{
    if (! attached.load())
        return;
    if (sharedContext.load() == nullptr)
        context.detach();
    attached = false;
    showing = false;
}

//==================================================================================================
// Settings

void Windscreen::setName (const juce::String& hostName) { name.set (hostName.toStdString()); }
void Windscreen::setHeardSource (HeardSource source) { heardSource.set (std::move (source)); }
void Windscreen::setLitSource (std::function<bool()> source) { litSource.set (std::move (source)); }
void Windscreen::setExtraSource (std::function<double()> source) { extraSource.set (std::move (source)); }
void Windscreen::setStillSource (std::function<juce::Image()> source) { stillSource = std::move (source); }
void Windscreen::setSteerListener (std::function<void (float)> listener) { steerListener = std::move (listener); }
void Windscreen::setGpuLog (GpuLog log) { gpuLog.set (std::move (log)); }
void Windscreen::setExternalSteer (float steer) { externalSteer = std::isfinite (steer) ? steer : 0.0f; }
void Windscreen::setGear (int g) { gear = g; }
void Windscreen::setBoost (bool on) { boost = on; }
void Windscreen::setStopped (bool parked) { stopped = parked; }
void Windscreen::setOption (int value) { option = value; }
void Windscreen::setSwitches (int bits) { switches = bits; }

void Windscreen::setKeyState (std::function<bool (int)> isDown)
{
    keyIsDown = isDown ? std::move (isDown) : [] (int) { return false; };
}

void Windscreen::useSharedContext (juce::OpenGLContext& ownerContext)
{
    if (attached.load())
    {
        if (sharedContext.load() == nullptr)
            context.detach();
        attached = false;
        showing = false;
    }
    sharedContext = &ownerContext;
    setOpaque (false);
}

void Windscreen::setFps (int framesPerSecond) { fps = framesPerSecond < 60 ? 30 : 60; }

void Windscreen::setLandscape (int index)
{
    landscape = static_cast<Landscape> (std::clamp (index, 0, 2));
    status.clear();
    governor.restart();
    renderScale = governor.bestScale;
    publishedLevel = 0;
    gpuMs = -1.0f;
    glFrames = 0;
    gpuRingRead = gpuRingWrite.load();
    softwareFrames = 0;
    softwareMs = -1.0f;
    lastFpsTime = now();
    applyLandscape();
}

Windscreen::Stats Windscreen::stats() const
{
    Stats s;
    s.landscape = landscape;
    s.renderScale = renderScale.load();
    s.level = publishedLevel.load();
    s.fps = measuredFps;
    s.glFailed = glFailed.load();
    s.status = status;
    switch (landscape)
    {
        case glLandscape:
            s.frameMs = gpuMs.load();
            s.width = renderWidth.load();
            s.height = renderHeight.load();
            break;
        case softwareLandscape:
            s.frameMs = softwareMs;
            s.width = landscape1993.width;
            s.height = landscape1993.rows;
            break;
        case stillLandscape:
            s.width = stillImage.getWidth();
            s.height = stillImage.getHeight();
            break;
    }
    return s;
}

//==================================================================================================
// Landscapes and stills (message thread)

void Windscreen::applyLandscape()
{
    stillReady = false;
    stillRequested = false;
    if (landscape == stillLandscape)
    {
        takeStill();
        return;
    }
    if (stillShown)
    {
        stillImage = {};
        stillShown = false;
    }
    if (landscape == softwareLandscape)
    {
        leaveGl();
        drawSoftware (false);
        repaint();
        return;
    }
    if (! glFailed.load() && sharedContext.load() == nullptr && ! displayRunsGl())
        failWithoutContext ("this display runs no OpenGL");
    if (glFailed.load())
    {
        landscape = softwareLandscape;
        applyLandscape();
        return;
    }
    enterGl();
    repaint();
    contextInUse().triggerRepaint();
}

void Windscreen::failWithoutContext (const std::string& error)
{
    glFailed = true;
    const std::string scene = drive != nullptr ? drive->name() : "no scene";
    if (const auto log = gpuLog.get(); log != nullptr && *log)
        (*log) (*name.get(), {}, scene + ": " + error);
}

void Windscreen::takeStill()
{
    if (stillSource && ! stillShown)
    {
        auto image = stillSource();
        if (image.isValid())
        {
            stillImage = image;
            stillShown = true;
        }
    }
    if (! stillShown && ! glFailed.load() && sharedContext.load() == nullptr && ! displayRunsGl())
        failWithoutContext ("this display runs no OpenGL");
    if (stillShown)
    {
        leaveGl();
        repaint();
    }
    else if (glFailed.load())
    {
        leaveGl();
        drawSoftware (false);
        stillImage = softwareFrame.isValid() ? softwareFrame.createCopy() : juce::Image();
        repaint();
    }
    else
    {
        // Asked before GL is entered, so that the first frame of a new context is the still.
        stillRequested = true;
        enterGl();
        contextInUse().triggerRepaint();
    }
}

void Windscreen::drawSoftware (bool advance)
{
    if (! mapsMade)
    {
        // The seed of the moment, as the original's timer ticks: 1193180 / 65536 a second.
        const auto secondsToday = (juce::Time::currentTimeMillis() / 1000) % 86400;
        const auto seed = static_cast<std::uint16_t> ((secondsToday * 1193180 / 65536) & 0x7fff);
        landscape1993.makeMaps (seed, static_cast<Mars1993::Look> (drive != nullptr ? drive->look() : 0));
        mapsMade = true;
        lastSoftwareTime = now();
    }

    int rows = std::max (nearest (getHeight() * static_cast<double> (renderScale.load())), 50);
    rows &= ~1;
    const double aspect = getHeight() < 1 ? 0.0 : static_cast<double> (getWidth()) / getHeight();
    if (rows != landscape1993.rows || aspect != landscape1993.aspect)
        landscape1993.setRows (rows, aspect);

    const double t = now();
    const double dt = advance ? std::clamp (t - lastSoftwareTime, 0.0, 0.1) : 0.0;
    lastSoftwareTime = t;

    constexpr double gearSpeeds[4] = { 2.0, 5.0, 10.0, 16.0 };
    const double target = stopped.load() ? 0.0 : (boost.load() ? 2.0 : 1.0) * gearSpeeds[std::clamp (gear.load(), 1, 4) - 1];
    softwareSpeed += (1.0 - std::exp (-dt / 0.28)) * (target - softwareSpeed);
    softwareY = std::fmod (softwareY + softwareSpeed * 16.0 * dt + 65536.0, 65536.0);
    softwareX = std::fmod (softwareX + std::clamp (static_cast<double> (totalSteer()), -1.0, 1.0) * 96.0 * dt + 65536.0, 65536.0);

    const double started = now();
    landscape1993.render (static_cast<std::uint16_t> (static_cast<int> (softwareX) % 65536),
                          static_cast<std::uint16_t> (static_cast<int> (softwareY) % 65536));
    const int w = landscape1993.width, h = landscape1993.rows;
    if (w > 0 && h > 0)
    {
        if (! softwareFrame.isValid() || softwareFrame.getWidth() != w || softwareFrame.getHeight() != h)
            softwareFrame = juce::Image (juce::Image::ARGB, w, h, false);
        juce::Image::BitmapData out (softwareFrame, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
        {
            auto* line = reinterpret_cast<std::uint32_t*> (out.getLinePointer (y));
            const auto* indices = landscape1993.frame.data() + static_cast<size_t> (y) * static_cast<size_t> (w);
            for (int x = 0; x < w; ++x)
                line[x] = landscape1993.palette[indices[x]] | 0xff000000u;
        }
    }
    const auto elapsed = static_cast<float> ((now() - started) * 1000.0);
    softwareMs = softwareMs < 0.0f ? elapsed : softwareMs + 0.1f * (elapsed - softwareMs);
    ++softwareFrames;
}

//==================================================================================================
// The pulse and the governor (message thread)

void Windscreen::pulse()
{
    const double t = now();
    const bool visible = landscape == glLandscape && attached.load() && ! glFailed.load() && showing.load();
    if (visible != lastShowing)
    {
        lastShowing = visible;
        if (auto* parent = getParentComponent())
            parent->repaint();
    }

    if (t - lastFpsTime >= 1.0)
    {
        const int frames = landscape != glLandscape ? softwareFrames : glFrames.exchange (0);
        softwareFrames = 0;
        measuredFps = static_cast<float> (frames / (t - lastFpsTime));
        lastFpsTime = t;
        if (glFailed.load() && landscape == glLandscape)
        {
            status = "the GPU's shaders did not build";
            landscape = softwareLandscape;
            applyLandscape();
        }
        else if (frames > 0 && governorOn)
        {
            double ms = -1.0;
            if (landscape == softwareLandscape)
            {
                ms = softwareMs;
            }
            else if (landscape == glLandscape)
            {
                const std::uint32_t written = gpuRingWrite.load();
                const std::uint32_t start = written - gpuRingRead <= 256 ? gpuRingRead : written - 256;
                scratch.clear();
                for (std::uint32_t i = start; i != written; ++i)
                    scratch.push_back (gpuRing[i % 256].load());
                gpuRingRead = written;
                if (! scratch.empty())
                {
                    std::sort (scratch.begin(), scratch.end());
                    ms = scratch[scratch.size() / 2];
                }
            }
            if (const auto message = governor.check (ms, landscape); message.isNotEmpty())
                publish (message);
        }
    }

    if (landscape == stillLandscape)
    {
        if (stillReady.exchange (false))
        {
            {
                const juce::ScopedLock lock (stillLock);
                if (stillWidth > 0 && stillHeight > 0
                    && stillPixels.size() >= static_cast<size_t> (stillWidth) * static_cast<size_t> (stillHeight) * 4)
                    stillImage = imageOfRows (stillPixels, stillWidth, stillHeight, juce::Image::ARGB);
            }
            leaveGl();
            repaint();
        }
        return;
    }

    if (t - lastRepaint < 1.0 / fps - 0.004)
        return;
    lastRepaint = t;
    if (landscape == softwareLandscape)
    {
        drawSoftware (true);
        repaint();
    }
    else if (attached.load())
    {
        contextInUse().triggerRepaint();
    }
}

juce::String Windscreen::Governor::check (double ms, Landscape where)
{
    if (level > 0 && ms >= 0.0 && raiseGain < 0.0f)
        raiseGain = static_cast<float> (std::max (0.0, msAtRaise - ms));

    if (ms > slowMs)
    {
        calmChecks = 0;
        if (slowChecks++ < slowChecksToAct - 1)
            return {};
        const int levelBefore = level;
        if (scale > 0.76f)
        {
            scale = 0.75f;
        }
        else if (scale > 0.51f)
        {
            scale = 0.5f;
        }
        else if (where == glLandscape && level < maxLevel)
        {
            ++level;
            msAtRaise = static_cast<float> (ms);
            raiseGain = -1.0f;
        }
        else
        {
            return {}; // nothing left to lower; the count keeps growing
        }
        const auto text = juce::String (ms, 1) + " ms a frame for " + juce::String (slowChecksToAct) + " s";
        if (level != levelBefore)
            return "foot " + juce::String (level) + ": " + text;
        return (scale > 0.74f ? "scale 0.75: " : "scale 0.5: ") + text;
    }
    if (ms < 0.0)
        return {}; // nothing measured

    slowChecks = 0;
    if (level > 0)
    {
        if (ms + raiseGain < calmMs)
        {
            if (calmChecks++ >= calmChecksToAct - 1)
            {
                --level;
                msAtRaise = raiseGain = -1.0f;
                return "foot " + juce::String (level) + ": calm again";
            }
        }
        else
        {
            calmChecks = 0;
        }
        return {};
    }

    const float target = std::min (ceilingScale, scale < 0.74f ? 0.75f : 1.0f);
    double ratio = target / std::max (scale, 0.01f);
    if (where == glLandscape)
        ratio *= ratio; // pixels; the software landscape scales rows
    if (target > scale + 0.01f && ms * ratio < calmMs)
    {
        if (calmChecks++ >= calmChecksToAct - 1)
        {
            scale = target;
            return "scale " + juce::String (scale, 2) + ": calm again";
        }
    }
    else
    {
        calmChecks = 0;
    }
    return {};
}

void Windscreen::Governor::restart() noexcept
{
    ceilingScale = scale = bestScale;
    level = 0;
    msAtRaise = raiseGain = -1.0f;
    slowChecks = calmChecks = 0;
}

void Windscreen::publish (const juce::String& message)
{
    governor.slowChecks = governor.calmChecks = 0;
    renderScale = governor.scale;
    publishedLevel = governor.level;
    status = message;
    gpuMs = -1.0f;
    gpuRingRead = gpuRingWrite.load(); // samples of the old setting are dropped
    softwareMs = -1.0f;
}

void Windscreen::noteGlFrame (float frameGpuMs)
{
    gpuMs = frameGpuMs;
    if (frameGpuMs >= 0.0f)
        gpuRing[gpuRingWrite.fetch_add (1) % 256].store (frameGpuMs);
    ++glFrames;
}

//==================================================================================================
// GL thread

void Windscreen::driveFrame (int x, int y, int width, int height, unsigned int framebuffer)
{
    if (width < 1 || height < 1 || glFailed.load() || drive == nullptr)
        return;
    const double t = now();
    const double dt = t - lastFrameTime;
    lastFrameTime = t;

    drive->setGear (gear.load());
    drive->setBoost (boost.load());
    drive->setStopped (stopped.load());
    drive->setSteer (totalSteer());
    drive->setOption (option.load());
    const int bits = switches.load();
    drive->setSwitches ((bits & 1) != 0, (bits & 2) != 0);
    const auto lit = litSource.get();
    const bool isLit = lit != nullptr && *lit && (*lit)();
    drive->setLit (isLit);
    const auto extra = extraSource.get();
    drive->setExtra (extra != nullptr && *extra ? static_cast<float> ((*extra)()) : 0.0f);
    const auto heard = heardSource.get();
    if (isLit && heard != nullptr && *heard)
    {
        const auto h = (*heard)();
        drive->hear (h.level, h.ratio);
    }

    const bool still = stillRequested.load();
    if (still)
        drive->pose (gear.load(), boost.load());
    else
        drive->step (std::clamp (dt, 0.0, 0.05));

    drive->setLive (! still);
    drive->setLevel (publishedLevel.load());
    drive->render (width, height, static_cast<int> (framebuffer), x, y, renderScale.load());

    showing = drive->showing();
    renderWidth = drive->renderWidth();
    renderHeight = drive->renderHeight();
    noteGlFrame (drive->gpuMs());

    if (still && stillRequested.exchange (false))
    {
        const juce::ScopedLock lock (stillLock);
        if (drive->readStill (stillPixels, stillWidth, stillHeight))
            stillReady = true;
    }
}

void Windscreen::renderOpenGL()
{
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
    const double s = context.getRenderingScale();
    driveFrame (0, 0, nearest (viewWidth.load() * s), nearest (viewHeight.load() * s), context.getFrameBufferID());
}

void Windscreen::renderFrame (int x, int y, int width, int height, int framebufferWidth, int framebufferHeight)
{
    auto* shared = sharedContext.load();
    if (shared == nullptr || ! attached.load() || glFailed.load())
        return;
    const auto framebuffer = shared->getFrameBufferID();
    driveFrame (x, framebufferHeight - (y + height), width, height, framebuffer);
    restoreState (framebuffer);
    glViewport (0, 0, framebufferWidth, framebufferHeight);
}

void Windscreen::newOpenGLContextCreated()
{
    auto* current = juce::OpenGLContext::getCurrentContext();
    std::string error;
    bool started = false;
    if (current != nullptr && current->areShadersAvailable() && glCreateProgram != nullptr && glGenVertexArrays != nullptr)
    {
        started = drive != nullptr && drive->initGl();
        if (! started)
            error = drive != nullptr ? drive->glError() : std::string();
    }
    else
    {
        error = "this GL runs no shaders";
    }

    if (! started)
    {
        glFailed = true;
        const std::string where = current == nullptr ? std::string()
                                                     : glText (GL_RENDERER) + " / " + glText (GL_VENDOR) + " / " + glText (GL_VERSION);
        const std::string scene = drive != nullptr ? drive->name() : "no scene";
        const auto message = scene + ": " + (error.empty() ? std::string ("its GPU view would not start") : error);
        if (const auto log = gpuLog.get(); log != nullptr && *log)
            (*log) (*name.get(), where, message);
    }
    lastFrameTime = now();
}

void Windscreen::openGLContextClosing()
{
    showing = false;
    if (drive != nullptr)
        drive->releaseGl();
}

void Windscreen::firstFrame (std::unique_ptr<Drive> other, int w, int h, std::function<void (juce::Image)> completion)
{
    auto& target = contextInUse();
    // The completion runs only while this view lives: the editor that asked may be gone.
    juce::Component::SafePointer<Windscreen> self (this);
    const auto finish = [self, completion] (std::shared_ptr<std::vector<std::uint8_t>> pixels, int pw, int ph) {
        juce::MessageManager::callAsync ([self, completion, pixels, pw, ph] {
            if (self == nullptr || ! completion)
                return;
            juce::Image image;
            // The pixel count is checked before any byte is read.
            if (pixels != nullptr && pw >= 1 && ph >= 1 && pw <= 65536 && ph <= 65536
                && pixels->size() >= static_cast<size_t> (pw) * static_cast<size_t> (ph) * 4)
                image = imageOfRows (*pixels, pw, ph, juce::Image::RGB);
            completion (image);
        });
    };
    if (other == nullptr || glFailed.load() || w <= 0 || h <= 0 || ! target.isAttached())
    {
        finish (nullptr, 0, 0);
        return;
    }

    std::shared_ptr<Drive> scene (std::move (other));
    const int g = gear.load(), bits = switches.load(), opt = option.load();
    const bool b = boost.load(), parked = stopped.load();
    target.executeOnGLThread (
        [scene, g, b, parked, opt, bits, w, h, finish] (juce::OpenGLContext& ctx) {
            std::shared_ptr<std::vector<std::uint8_t>> pixels;
            int pw = 0, ph = 0;
            if (scene->initGl())
            {
                scene->setGear (g);
                scene->setBoost (b);
                scene->setStopped (parked);
                scene->setLive (false);
                scene->setSteer (0.0f);
                scene->setOption (opt);
                scene->setSwitches ((bits & 1) != 0, (bits & 2) != 0);
                scene->pose (g, b);
                scene->render (w, h, static_cast<int> (ctx.getFrameBufferID()), 0, 0, 1.0f);
                pixels = std::make_shared<std::vector<std::uint8_t>>();
                if (! scene->readStill (*pixels, pw, ph))
                    pixels = nullptr;
            }
            scene->releaseGl();
            restoreState (ctx.getFrameBufferID());
            finish (pixels, pw, ph);
        },
        false);
}

//==================================================================================================
// Painting, mouse and keys (message thread)

void Windscreen::paint (juce::Graphics& g)
{
    if (landscape == glLandscape && sharedContext.load() != nullptr)
        return; // the owner's GL shows through
    g.fillAll (juce::Colours::black);
    const auto area = getLocalBounds().toFloat();
    if (landscape == softwareLandscape && softwareFrame.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (softwareFrame, area);
    }
    else if (landscape == stillLandscape && stillImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (stillImage, area);
    }
}

bool Windscreen::hitTest (int x, int y)
{
    bool clicksSelf = false, clicksChildren = false;
    getInterceptsMouseClicks (clicksSelf, clicksChildren);
    if (! clicksSelf)
        return false;
    if (getWidth() > 0 && getHeight() > 0 && drive != nullptr)
        return drive->glassOpen ((static_cast<float> (x) + 0.5f) / static_cast<float> (getWidth()),
                                 (static_cast<float> (y) + 0.5f) / static_cast<float> (getHeight()));
    return Component::hitTest (x, y);
}

float Windscreen::totalSteer() const noexcept
{
    return std::clamp (externalSteer.load() + mouseSteer.load() + keySteer.load(), -1.0f, 1.0f);
}

void Windscreen::tellSteer()
{
    if (steerListener)
        steerListener (totalSteer());
}

void Windscreen::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    dragStartX = e.position.x;
}

void Windscreen::mouseDrag (const juce::MouseEvent& e)
{
    const float span = std::max (static_cast<float> (getWidth()) * 0.25f, 40.0f);
    mouseSteer = std::clamp ((e.position.x - dragStartX) / span, -1.0f, 1.0f);
    tellSteer();
}

void Windscreen::mouseUp (const juce::MouseEvent&)
{
    mouseSteer = 0.0f;
    tellSteer();
}

bool Windscreen::keyPressed (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::leftKey || key.getKeyCode() == juce::KeyPress::rightKey;
}

bool Windscreen::keyStateChanged (bool)
{
    const bool right = keyIsDown (juce::KeyPress::rightKey), left = keyIsDown (juce::KeyPress::leftKey);
    keySteer = std::clamp ((right ? 1.0f : 0.0f) - (left ? 1.0f : 0.0f), -1.0f, 1.0f);
    tellSteer();
    return right || left;
}

void Windscreen::focusLost (FocusChangeType)
{
    keySteer = 0.0f;
    tellSteer();
}

void Windscreen::resized()
{
    viewWidth = getWidth();
    viewHeight = getHeight();
    if (landscape == stillLandscape)
        takeStill();
}
} // namespace zephyramp::bramble
