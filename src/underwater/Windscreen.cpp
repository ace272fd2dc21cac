/*
 * Shows a driving scene inside a JUCE component as an OpenGL view, a CPU-drawn landscape or one
 * still picture, and adapts its quality to the cost measured. The message thread paces frames in
 * pulse(), which about once a second also hands frame times and CPU use to the governor; the
 * governor moves scale, detail level or frame rate, and publish() puts the change into force. The
 * GL thread draws through driveFrame(), taking settings from atomics and handing pixels back under
 * stillLock. GL runs in the view's own context, in an owner's shared one, or off screen with the
 * frames read back. A GL failure sets glFailed, after which the software landscape takes over.
 */
#include "underwater/Windscreen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <time.h>
#endif
#if JUCE_LINUX
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/syscall.h>
 #include <unistd.h>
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
constexpr int overChecksToAct = 3;   // seconds over the CPU budget before a step down
constexpr int underChecksToAct = 10; // calm seconds before a step up is tried
constexpr double underShare = 0.85;  // calm: under this share of the budget
constexpr int trialChecks = 6;       // a step up within the budget this long fits (one over shows in four)
constexpr float softwareGlScale = 0.5f; // where OpenGL on the CPU starts: below it, the foot's detail
constexpr double pacingSlack = 0.004;   // a vertical blank this early still shows the frame

int nearest (double v) noexcept { return static_cast<int> (std::lrint (v)); } // ties to even

/** The budget's rungs below a scale (landscape 0) and below a frame rate; 0 when there is none. */
float budgetScaleBelow (float scale) noexcept
{
    // The 0.01 margin keeps a scale that sits on a rung from matching itself: from 0.5 the test
    // against 0.5 fails and 0.35 is returned. At 0.25 nothing matches and the result is 0.
    for (const float s : { 0.75f, 0.5f, 0.35f, 0.25f })
        if (scale > s + 0.01f)
            return s;
    return 0.0f;
}

// The first rung above a scale, or 0 at full scale. A scale between rungs moves onto the ladder:
// 0.6 gives 0.75.
float budgetScaleAbove (float scale) noexcept
{
    for (const float s : { 0.35f, 0.5f, 0.75f, 1.0f })
        if (s > scale + 0.01f)
            return s;
    return 0.0f;
}

// Must stay in descending order: rateBelow takes the first smaller entry from the front, rateAbove
// the first larger one from the back.
constexpr int budgetRates[] { 60, 30, 20, 15, 10, 5 };

int rateBelow (int rate) noexcept
{
    for (const int r : budgetRates)
        if (r < rate)
            return r;
    return 0;
}

int rateAbove (int rate) noexcept
{
    for (auto r = std::rbegin (budgetRates); r != std::rend (budgetRates); ++r)
        if (*r > rate)
            return *r;
    return 0;
}

std::string glText (GLenum which)
{
    // glGetString gives null when no context is current, so the text falls back to a question mark
    // and callers can join it into a message unchecked.
    const auto* text = reinterpret_cast<const char*> (glGetString (which));
    return text != nullptr && *text != '\0' ? std::string (text) : std::string ("?");
}

/** Whether the current context compiles shaders, asked of the GL itself: the framework's own flag
    reads its context's image through the target component, which a detach racing the render
    thread's start can hide for a moment. */
bool glRunsShaders()
{
    // The version string may carry other text after the number. Stripping it to digits and dots
    // still leaves the leading version for the conversion, and the test needs no more than a value
    // above 0.
    const auto* text = reinterpret_cast<const char*> (glGetString (GL_SHADING_LANGUAGE_VERSION));
    return text != nullptr && juce::String (text).retainCharacters ("1234567890.").getDoubleValue() > 0.0;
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

/** RGBA bytes whose rows run bottom first into an image of their size, opaque (alpha ignored). */
void copyRows (const std::vector<std::uint8_t>& pixels, int w, int h, juce::Image& image)
{
    // Opened write-only, so the old contents are not to be relied on and the loops write the whole
    // w x h area. The caller must have checked that pixels holds w x h x 4 bytes and that the
    // image is that large.
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* row = pixels.data() + static_cast<size_t> (h - 1 - y) * static_cast<size_t> (w) * 4;
        auto* line = out.getLinePointer (y);
        if (image.getFormat() == juce::Image::ARGB)
        {
            auto* argb = reinterpret_cast<juce::PixelARGB*> (line);
            for (int x = 0; x < w; ++x)
                argb[x].setARGB (255, row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
        }
        else
        {
            // Pixels are stepped by the bitmap's own stride, because RGB pixels need not lie 3
            // bytes apart on each platform.
            for (int x = 0; x < w; ++x)
                reinterpret_cast<juce::PixelRGB*> (line + x * out.pixelStride)->setARGB (255, row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
        }
    }
}

/** An opaque image of RGBA bytes whose rows run bottom first. */
juce::Image imageOfRows (const std::vector<std::uint8_t>& pixels, int w, int h, juce::Image::PixelFormat format)
{
    // Created without clearing, since copyRows overwrites each pixel.
    juce::Image image (format, w, h, false);
    copyRows (pixels, w, h, image);
    return image;
}
} // namespace

// On Linux and BSD the answer is worked out at the first call and kept for the life of the
// process. It is false when the library, one of the three functions or the display cannot be had,
// or when the server lacks the GLX extension. Other platforms answer true without asking.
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
        // A null name makes Xlib use the display named by the environment.
        void* display = open (nullptr);
        if (display == nullptr)
            return false;
        // The query's signature requires these outputs; the return value alone decides.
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

bool isSoftwareRenderer (std::string_view glRenderer)
{
    std::string text (glRenderer);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    // Mesa's llvmpipe, softpipe and swr, its "Software Rasterizer", Apple's and Microsoft's.
    for (const char* word : { "llvmpipe", "softpipe", "software", "swrast", "swr ", "basic render" })
        if (text.find (word) != std::string::npos)
            return true;
    // With position 0, rfind tests the prefix only. It catches a name that starts with swr
    // whatever follows, where the list above needs a space after it.
    return text.rfind ("swr", 0) == 0;
}

// CPU time used by all threads of the process together, so it can grow faster than the wall clock.
// The value -1 means there is no such clock, and pulse() then reports no core count.
double processCpuSeconds()
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    timespec t {};
    if (clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t) == 0)
        return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
   #endif
    return -1.0;
}

// One entry for each thread that is alive and readable. Off Linux, or when the task directory
// cannot be opened, the list is empty and SceneCpu::seconds falls back to the time of the whole
// process.
std::vector<ThreadTime> processThreadTimes()
{
    std::vector<ThreadTime> threads;
   #if JUCE_LINUX
    DIR* dir = ::opendir ("/proc/self/task");
    if (dir == nullptr)
        return threads;
    while (const auto* entry = ::readdir (dir))
    {
        // Directory entries such as "." and ".." are not thread ids: the whole name must parse as
        // a positive number that fits an int.
        char* end = nullptr;
        const long id = std::strtol (entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || id <= 0 || id > std::numeric_limits<int>::max())
            continue;
        // The thread's CPU clock, made from its id as pthread_getcpuclockid makes it.
        const auto clock = static_cast<clockid_t> ((~static_cast<std::uint32_t> (id) << 3) | 6u);
        timespec t {};
        if (::clock_gettime (clock, &t) != 0)
            continue; // ended meanwhile
        ThreadTime thread;
        thread.id = static_cast<int> (id);
        thread.seconds = static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
        // Large enough: the fixed text takes 21 characters and an id up to the int maximum at most
        // 10.
        char path[64];
        std::snprintf (path, sizeof (path), "/proc/self/task/%ld/comm", id);
        // A thread whose name cannot be read is still listed with its time, under an empty name.
        if (const int fd = ::open (path, O_RDONLY | O_CLOEXEC); fd >= 0)
        {
            char name[64];
            // read adds no terminator, so the length comes from n. The kernel ends the name with a
            // newline, which is dropped.
            const auto n = ::read (fd, name, sizeof (name));
            ::close (fd);
            if (n > 0)
                thread.name.assign (name, static_cast<size_t> (name[n - 1] == '\n' ? n - 1 : n));
        }
        threads.push_back (std::move (thread));
    }
    ::closedir (dir);
   #endif
    return threads;
}

// The kernel's thread id, the same number that /proc/self/task lists, so it can be compared with
// ThreadTime::id. 0 means unknown, which is also the mark of a free slot in renderThreads.
int currentThreadId() noexcept
{
   #if JUCE_LINUX
    return static_cast<int> (::syscall (SYS_gettid));
   #else
    return 0;
   #endif
}

// The constructing thread is remembered as the message thread, so the object has to be made there
// for that thread's time to be counted.
SceneCpu::SceneCpu (Source threads) : source (std::move (threads)), messageThread (currentThreadId()) {}

void SceneCpu::setSource (Source threads)
{
    source = std::move (threads);
}

// "llvmpipe-3" and "host:gl0" both match. The colon rule goes by the name alone, so any thread
// with a colon in its name is counted as the scene's.
bool SceneCpu::isRasterizerThread (std::string_view name) noexcept
{
    // Mesa names its rasterizer threads "llvmpipe-<n>" and its work queues "<program>:<queue>".
    return name.rfind ("llvmpipe", 0) == 0 || name.find (':') != std::string_view::npos;
}

void SceneCpu::noteThisThread() noexcept
{
    // Runs for each GL frame, so the usual case, a thread already noted, ends in the first loop
    // with plain reads. A new thread claims a free slot by compare-and-exchange, without a lock;
    // when all slots are taken it goes uncounted.
    const int id = currentThreadId();
    if (id == 0)
        return;
    for (const auto& slot : renderThreads)
        if (slot.load (std::memory_order_relaxed) == id)
            return;
    for (auto& slot : renderThreads)
    {
        // Reset for each slot, because a failed exchange overwrites expected with the slot's
        // occupant.
        int expected = 0;
        if (slot.compare_exchange_strong (expected, id) || expected == id)
            return;
    }
}

// A running sum over the message thread, the noted render threads and the rasterizer threads.
// Callers use the difference between two readings. What a thread used before it ended stays in the
// sum.
double SceneCpu::seconds()
{
    const auto threads = source ? source() : processThreadTimes();
    if (threads.empty())
        return processCpuSeconds();
    const auto rendering = [this] (int id) {
        for (const auto& slot : renderThreads)
            if (slot.load (std::memory_order_relaxed) == id)
                return true;
        return false;
    };
    seen.clear();
    for (const auto& t : threads)
    {
        if (t.id != messageThread && ! rendering (t.id) && ! isRasterizerThread (t.name))
            continue;
        const auto before = std::find_if (lastSeen.begin(), lastSeen.end(), [&t] (const auto& s) { return s.first == t.id; });
        // A thread seen before adds its increase: 2.0 s last time and 2.5 s now add 0.5. A new one
        // adds all its time. The floor at 0 covers an id that came back for a younger thread with
        // a smaller time.
        total += before != lastSeen.end() ? std::max (0.0, t.seconds - before->second) : t.seconds;
        seen.emplace_back (t.id, t.seconds);
    }
    // A render thread that ended gives its slot back (its id may come again for another thread).
    for (auto& slot : renderThreads)
    {
        // The exchange clears the slot only if it still holds the id just checked, so a slot that
        // changed hands in between is left alone.
        int id = slot.load (std::memory_order_relaxed);
        if (id != 0 && std::none_of (threads.begin(), threads.end(), [id] (const ThreadTime& t) { return t.id == id; }))
            slot.compare_exchange_strong (id, 0);
    }
    // Swapping hands this reading on as the next baseline and keeps both vectors' storage; seen is
    // cleared at the start of the next call.
    std::swap (lastSeen, seen);
    return total;
}

Windscreen::Windscreen (std::unique_ptr<Drive> sceneDrive, Clock sceneClock)
    : drive (std::move (sceneDrive)),
      clock (std::move (sceneClock)),
      vblank (this, [this] { pulse(); })
{
    // Time is in seconds throughout. A caller may pass its own clock, which then drives the
    // pacing, the steps and the measurements alike.
    if (! clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes() * 0.001; };
    cpuClock = [this] { return sceneCpu.seconds(); };
    name.set ("a windscreen of no amp");
    keyIsDown = [] (int code) { return juce::KeyPress::isKeyCurrentlyDown (code); };
    // Without a drive the highest detail level is 0, so the governor has no level steps to take.
    governor.maxLevel = drive != nullptr ? std::max (drive->maxLevel(), 0) : 0;
    picturesKept = drive != nullptr && drive->keepsPicture();

    setOpaque (true);
    setWantsKeyboardFocus (true);
    // The one-pixel child exists to carry the view's own context when frames are read back; it
    // must not catch the mouse.
    glHost.setInterceptsMouseClicks (false, false);
    glHost.setBounds (0, 0, 1, 1);
    addAndMakeVisible (glHost);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    context.setRenderer (this);
    context.setComponentPaintingEnabled (false);
    // No free-running repaint: pulse() asks for the frames, which is what lets the governor hold
    // the rate down.
    context.setContinuousRepainting (false);
    // Due at once, so the first pulse draws.
    nextFrameTime = lastFpsTime = now();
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
    // Once frames are read back, the view's own context is the one in use even though an owner's
    // context is still set.
    auto* shared = sharedContext.load();
    return shared != nullptr && ! readBack ? *shared : context;
}

void Windscreen::enterGl()
{
    if (attached.load())
        return;
    // Reset before attaching, because the render thread may start as soon as a context is
    // attached. frameDue makes its first frame a real one rather than a repeat of an old picture.
    showing = false;
    frameDue = true;
    const bool owners = sharedContext.load() != nullptr && ! readBack;
    if (readBack)
        context.attachTo (glHost);
    else if (! owners)
        context.attachTo (*this);
    // Set before the owner is told, since renderFrame and renderAhead do nothing while attached is
    // false.
    attached = true;
    if (owners && glUse)
        glUse (true);
}

void Windscreen::leaveGl()
{
    if (! attached.load())
        return;
    const bool owners = sharedContext.load() != nullptr && ! readBack;
    if (! owners)
        context.detach();
    // Cleared before the owner is told to stop, so a frame it still draws in the meantime passes
    // the scene by.
    attached = false;
    showing = false;
    if (owners && glUse)
        glUse (false);
}

void Windscreen::considerReadBack()
{
    // In GL through the owner's context (the sea, or a still being made), which has just told a
    // software renderer: the scene was not built there.
    if (readBack || ! attached.load() || sharedContext.load() == nullptr || ! readBackWanted())
        return;
    // Leave first, then set readBack: both leaveGl and enterGl choose the context by that flag.
    // With the flag set earlier, the owner would not get its glUse (false).
    leaveGl();
    readBack = true;
    // The GL thread's copy of the decision; readBack itself belongs to the message thread. Nothing
    // here sets either back, so the view stays in this mode.
    readingBack = true;
    picture = {};
    // Measured before entering, so the first off-screen frame already has a size to render at.
    measurePicture();
    enterGl();
    context.triggerRepaint();
}

void Windscreen::measurePicture()
{
    // Physical pixels of the view on its display: 800 x 450 at a display scale of 1.5 gives 1200 x
    // 675. Without a display the scale counts as 1.
    const auto area = getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (area);
    const double s = display != nullptr ? display->scale : 1.0;
    pictureSize.write ({ nearest (area.getWidth() * s), nearest (area.getHeight() * s) });
}

//==================================================================================================
// Settings

void Windscreen::setName (const juce::String& hostName) { name.set (hostName.toStdString()); }
// The GL thread fetches the heard, lit and extra sources anew for each frame and tests both the
// holder and the function, so an empty function switches a source off. They are called on that
// thread, or wherever driveFrame runs.
void Windscreen::setHeardSource (HeardSource source) { heardSource.set (std::move (source)); }
void Windscreen::setLitSource (std::function<bool()> source) { litSource.set (std::move (source)); }
void Windscreen::setExtraSource (std::function<double()> source) { extraSource.set (std::move (source)); }
void Windscreen::setStillSource (std::function<juce::Image()> source) { stillSource = std::move (source); }
void Windscreen::setSteerListener (std::function<void (float)> listener) { steerListener = std::move (listener); }
void Windscreen::setGpuLog (GpuLog log) { gpuLog.set (std::move (log)); }
// A NaN would pass through the clamp in totalSteer and reach the scene, so anything not finite
// counts as no steering.
void Windscreen::setExternalSteer (float steer) { externalSteer = std::isfinite (steer) ? steer : 0.0f; }
void Windscreen::setGear (int g) { gear = g; }
void Windscreen::setBoost (bool on) { boost = on; }
void Windscreen::setStopped (bool parked) { stopped = parked; }
void Windscreen::setOption (int value) { option = value; }
void Windscreen::setSwitches (int bits) { switches = bits; }

void Windscreen::setKeyState (std::function<bool (int)> isDown)
{
    // An empty function becomes one that reports no key down, so keyStateChanged can call it
    // unchecked.
    keyIsDown = isDown ? std::move (isDown) : [] (int) { return false; };
}

void Windscreen::setCpuClock (Clock cpuSeconds)
{
    // An empty clock becomes one that returns -1, which pulse() takes as not measured, so the CPU
    // budget makes no steps.
    cpuClock = cpuSeconds ? std::move (cpuSeconds) : [] { return -1.0; };
    // The baseline is read again from the new clock; otherwise the next difference would mix two
    // clocks.
    cpuAtCheck = cpuClock();
}

void Windscreen::setThreadTimes (SceneCpu::Source threads)
{
    // Also puts sceneCpu back in charge if setCpuClock had replaced it, and takes a new baseline
    // for the same reason as there.
    sceneCpu.setSource (std::move (threads));
    cpuClock = [this] { return sceneCpu.seconds(); };
    cpuAtCheck = cpuClock();
}

void Windscreen::setGlUse (GlUse use) { glUse = std::move (use); }

void Windscreen::useSharedContext (juce::OpenGLContext& ownerContext)
{
    // Leaves by way of the old context before the pointer changes. The view holds just a pointer,
    // so the owner's context must outlive its use here. GL is not entered again from this call.
    leaveGl();
    sharedContext = &ownerContext;
    setOpaque (false);
}

// Two rates exist: 59 becomes 30, and 60 or more becomes 60.
void Windscreen::setFps (int framesPerSecond) { fps = framesPerSecond < 60 ? 30 : 60; }

void Windscreen::setLandscape (int index)
{
    // Out-of-range indices are clamped. glFailed is not cleared, so choosing the GL landscape
    // after a failure ends in the software one.
    landscape = static_cast<Landscape> (std::clamp (index, 0, 2));
    status.clear();
    startGovernor();
    glFrames = 0;
    softwareFrames = 0;
    lastFpsTime = nextFrameTime = now();
    cpuAtCheck = cpuClock();
    applyLandscape();
}

void Windscreen::startGovernor()
{
    // A snapshot of whether the GL renderer runs on the CPU. pulse() compares it with softwareGl
    // and starts the governor over when the two differ.
    budgetForGl = softwareGl.load();
    governor.restart();
    governor.budgetOn = landscape == softwareLandscape || (landscape == glLandscape && budgetForGl);
    // The ceiling drops with the scale, so calm seconds cannot raise a CPU renderer above 0.5.
    if (landscape == glLandscape && budgetForGl)
        governor.ceilingScale = governor.scale = std::min (governor.bestScale, softwareGlScale);
    renderScale = governor.scale;
    publishedLevel = 0;
    gpuMs = -1.0f;
    // Moves the read position up to the write position, so frame times from before the restart are
    // not judged.
    gpuRingRead = gpuRingWrite.load();
    softwareMs = -1.0f;
}

Windscreen::Stats Windscreen::stats() const
{
    // Message thread only: landscape, measuredFps and status are plain fields, while the GL
    // thread's figures come through atomics. A negative frameMs means no time is at hand.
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
    // A still asked for under the previous landscape must not be delivered in this one.
    stillReady = false;
    stillRequested = false;
    if (landscape == stillLandscape)
    {
        takeStill();
        return;
    }
    if (stillShown)
    {
        // Dropping the picture and its flag makes takeStill ask the source again on the next
        // visit.
        stillImage = {};
        stillShown = false;
    }
    if (landscape == softwareLandscape)
    {
        leaveGl();
        // Draws one frame without moving, so the repaint has a picture before the first paced
        // frame.
        drawSoftware (false);
        repaint();
        return;
    }
    // Asked only when the view would open a context of its own.
    if (! glFailed.load() && sharedContext.load() == nullptr && ! displayRunsGl())
        failWithoutContext ("this display runs no OpenGL");
    if (glFailed.load())
    {
        // The nested call takes the software branch above, so it goes one level deep.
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
    // Nothing here clears this flag again, so it holds for the life of the view. The renderer text
    // in the log stays empty, as there is no context to ask.
    glFailed = true;
    const std::string scene = drive != nullptr ? drive->name() : "no scene";
    if (const auto log = gpuLog.get(); log != nullptr && *log)
        (*log) (*name.get(), {}, scene + ": " + error);
}

void Windscreen::takeStill()
{
    // The still comes from the first of three places that works: the still source, the software
    // landscape if GL has failed, or one GL frame. stillShown marks a picture from the source; it
    // is kept on a resize, while the other two are made again at the new size.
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
        // juce::Image copies share their pixels, so a real copy is needed, or the next software
        // frame would draw over the still.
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
    // The maps are made at the first software frame and kept, so a view that stays in GL does not
    // pay for them.
    if (! mapsMade)
    {
        // The seed of the moment, as the original's timer ticks: 1193180 / 65536 a second.
        const auto secondsToday = (juce::Time::currentTimeMillis() / 1000) % 86400;
        // The seconds count from midnight UTC, and the mask keeps 15 bits: 3600 s gives 65543,
        // which becomes 7.
        const auto seed = static_cast<std::uint16_t> ((secondsToday * 1193180 / 65536) & 0x7fff);
        landscape1993.makeMaps (seed, static_cast<Mars1993::Look> (drive != nullptr ? drive->look() : 0));
        mapsMade = true;
        lastSoftwareTime = now();
    }

    int rows = std::max (nearest (getHeight() * static_cast<double> (renderScale.load())), 50);
    // An even number of rows, at least 50: a view 450 high at scale 0.5 gives 225, cut to 224.
    rows &= ~1;
    const double aspect = getHeight() < 1 ? 0.0 : static_cast<double> (getWidth()) / getHeight();
    if (rows != landscape1993.rows || aspect != landscape1993.aspect)
        landscape1993.setRows (rows, aspect);

    const double t = now();
    // At most a tenth of a second for each frame, so a stall does not make the landscape jump.
    // Without advance nothing moves, yet the time is noted, so the next step does not count the
    // gap.
    const double dt = advance ? std::clamp (t - lastSoftwareTime, 0.0, 0.1) : 0.0;
    lastSoftwareTime = t;

    constexpr double gearSpeeds[4] = { 2.0, 5.0, 10.0, 16.0 };
    // Gears outside 1 to 4 are clamped and boost doubles the speed: gear 3 with boost aims at 20.
    const double target = stopped.load() ? 0.0 : (boost.load() ? 2.0 : 1.0) * gearSpeeds[std::clamp (gear.load(), 1, 4) - 1];
    // Closes a share of the gap that depends on the time passed, not on the number of frames:
    // about 63 % in 0.28 s. With dt 0 the speed stays as it is.
    softwareSpeed += (1.0 - std::exp (-dt / 0.28)) * (target - softwareSpeed);
    softwareY = std::fmod (softwareY + softwareSpeed * 16.0 * dt + 65536.0, 65536.0);
    // The map wraps at 65536. Adding it before fmod keeps the result positive when steering left:
    // 5 - 9.6 becomes 65531.4 instead of a negative index.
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
            // The palette supplies the colour; the OR makes each pixel opaque.
            for (int x = 0; x < w; ++x)
                line[x] = landscape1993.palette[indices[x]] | 0xff000000u;
        }
    }
    const auto elapsed = static_cast<float> ((now() - started) * 1000.0);
    // A moving average where a negative value means none yet: the first time is taken whole, later
    // ones move it by a tenth of the difference, so 4 ms followed by 6 ms gives 4.2.
    softwareMs = softwareMs < 0.0f ? elapsed : softwareMs + 0.1f * (elapsed - softwareMs);
    ++softwareFrames;
}

//==================================================================================================
// The pulse and the governor (message thread)

void Windscreen::pulse()
{
    const double t = now();
    considerReadBack();
    // The flag is taken before the copy, so a picture finished during it raises the flag again and
    // is shown at the next blank. The lock keeps the GL thread from rewriting the buffer
    // meanwhile.
    if (landscape == glLandscape && pictureReady.exchange (false))
    {
        {
            const juce::ScopedLock lock (stillLock);
            const int w = picturePixelsWidth, h = picturePixelsHeight;
            if (w > 0 && h > 0 && picturePixels.size() >= static_cast<size_t> (w) * static_cast<size_t> (h) * 4)
            {
                if (! picture.isValid() || picture.getWidth() != w || picture.getHeight() != h)
                    picture = juce::Image (juce::Image::ARGB, w, h, false);
                copyRows (picturePixels, w, h, picture);
            }
        }
        repaint();
    }
    const bool visible = landscape == glLandscape && attached.load() && ! glFailed.load() && isShowingScene();
    // The parent is repainted when the scene appears or disappears, not at each blank.
    if (visible != lastShowing)
    {
        lastShowing = visible;
        if (auto* parent = getParentComponent())
            parent->repaint();
    }

    if (t - lastFpsTime >= 1.0)
    {
        // Reading and clearing in one step loses no frame that the GL thread counts at the same
        // moment.
        const int frames = landscape != glLandscape ? softwareFrames : glFrames.exchange (0);
        softwareFrames = 0;
        measuredFps = static_cast<float> (frames / (t - lastFpsTime));
        const double cpu = cpuClock();
        // Average cores in use: 0.9 CPU seconds over 1.2 s of wall time is 0.75. If either reading
        // is missing the result is -1, which checkBudget ignores.
        const double cores = cpu >= 0.0 && cpuAtCheck >= 0.0 ? (cpu - cpuAtCheck) / (t - lastFpsTime) : -1.0;
        cpuAtCheck = cpu;
        lastFpsTime = t;
        if (glFailed.load() && landscape == glLandscape)
        {
            status = "the GPU's shaders did not build";
            // The landscape changes before startGovernor runs, because that function decides by it
            // whether the budget applies.
            landscape = softwareLandscape;
            startGovernor();
            applyLandscape();
        }
        else if (landscape == glLandscape && softwareGl.load() != budgetForGl)
        {
            // The context's renderer is known now: a CPU one starts over under the budget.
            startGovernor();
            status = budgetForGl ? "scale " + juce::String (governor.scale, 2) + ": a software renderer" : juce::String();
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
                // The ring holds 256 frame times. If more arrived since the last check, the oldest
                // are skipped: with 1000 written and 700 read, reading starts at 744. The unsigned
                // difference stays right when the counter wraps.
                const std::uint32_t start = written - gpuRingRead <= 256 ? gpuRingRead : written - 256;
                scratch.clear();
                for (std::uint32_t i = start; i != written; ++i)
                    scratch.push_back (gpuRing[i % 256].load());
                gpuRingRead = written;
                if (! scratch.empty())
                {
                    std::sort (scratch.begin(), scratch.end());
                    // The median, so a few stray slow frames do not count as a slow second.
                    ms = scratch[scratch.size() / 2];
                }
            }
            // On the CPU the budget alone governs the OpenGL scene: its frame times are never
            // a GPU's.
            auto message = landscape == glLandscape && governor.budgetOn ? juce::String() : governor.check (ms, landscape);
            // The budget is asked only if the frame-time check changed nothing, so at most one
            // step is taken in each check and its effect can be measured alone.
            if (message.isEmpty())
                message = governor.checkBudget (cores, landscape, fps);
            if (message.isNotEmpty())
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
            // One picture is all a still needs, so GL is given up as soon as the pixels are
            // copied. The pacing below does not run for stills.
            leaveGl();
            repaint();
        }
        return;
    }

    // Pace by deadlines a period apart, so that the average is the rate whatever the display's
    // (2 of 3 blanks at 90 Hz for 60 a second, 1 of 3 for 30); a late blank starts a new grid.
    if (t < nextFrameTime - pacingSlack)
        return;
    const double period = 1.0 / governor.rateFor (fps);
    // At 30 a second, a frame due at 10.000 s but reached at 10.040 has missed the next deadline
    // too, 10.033, so the following one is set to 10.073. Without this, a stall would be followed
    // by a burst of catch-up frames.
    nextFrameTime = nextFrameTime + period <= t ? t + period : nextFrameTime + period;
    if (landscape == softwareLandscape)
    {
        ++pacedFrames;
        drawSoftware (true);
        repaint();
    }
    else if (attached.load())
    {
        ++pacedFrames;
        auto* shared = sharedContext.load();
        // With read-back, with no owner, or while the owner's context is not attached, no job can
        // be queued on a shared context; the frame is marked due and a repaint asked for.
        if (readBack || shared == nullptr || ! shared->isAttached())
        {
            if (readBack)
                measurePicture();
            frameDue = true;
            contextInUse().triggerRepaint();
        }
        else if (! aheadQueued.exchange (true))
        {
            // One job at a time: a renderer slower than the pacing skips frames, it does not queue them.
            shared->executeOnGLThread ([this] (juce::OpenGLContext& c) { renderAhead (c.getFrameBufferID()); }, false);
        }
    }
}

juce::String Windscreen::Governor::check (double ms, Landscape where)
{
    // On the first measurement after a level step, notes how much the step saved: 6.0 ms before
    // and 3.5 after give 2.5. The value -1 means not known yet. It is used below to foretell the
    // cost of stepping back.
    if (level > 0 && ms >= 0.0 && raiseGain < 0.0f)
        raiseGain = static_cast<float> (std::max (0.0, msAtRaise - ms));

    if (ms > slowMs)
    {
        calmChecks = 0;
        // The first four slow checks in a row only count; the fifth acts. One check at or under
        // slowMs starts the count again.
        if (slowChecks++ < slowChecksToAct - 1)
            return {};
        const int levelBefore = level;
        // Scale goes first, to 0.75 and then 0.5, and after that the detail level, in GL only. The
        // margins of 0.01 absorb rounding.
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
    // The way up runs in reverse: while a detail level is still applied, the scale is not raised.
    if (level > 0)
    {
        // Steps back only if the old cost would stay calm: with a gain of 2.5, 0.4 ms foretells
        // 2.9 and counts as calm, while 0.6 foretells 3.1 and resets the count.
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
    // GL cost is taken to grow with the pixel count. From 0.75 to 1 the ratio is 1.78, so 1.6 ms
    // foretells 2.8 and may rise, while 1.7 foretells 3.02 and may not.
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

juce::String Windscreen::Governor::checkBudget (double cores, Landscape where, int chosenFps)
{
    // Unlike check, this one does not foretell the cost of a step up: it tries the step, watches
    // it for a few checks and waits longer after each failure. An unmeasured core count changes
    // nothing, not even the counters.
    if (! budgetOn || cores < 0.0)
        return {};
    const int rate = rateFor (chosenFps);
    if (holdChecks > 0)
        --holdChecks;
    // sinceRaise is -1 when no trial is running. A trial that outlasts trialChecks without a step
    // down counts as fitting, and the waiting time returns to its shortest.
    if (sinceRaise >= 0 && ++sinceRaise > trialChecks)
    {
        sinceRaise = -1; // the last step up fits
        holdLength = firstHold;
    }

    if (cores > budgetCores)
    {
        underChecks = 0;
        if (overChecks++ < overChecksToAct - 1)
            return {};
        const auto text = juce::String (cores, 2) + " cores for " + juce::String (overChecksToAct) + " s";
        // Takes the first rung available: scale, then detail level, then frame rate. The software
        // landscape has only the last. The text comes back empty when nothing is left to lower.
        const auto lowered = [&]() -> juce::String {
            if (const float lower = budgetScaleBelow (scale); where == glLandscape && lower > 0.0f)
            {
                scale = lower;
                return "scale " + juce::String (scale, 2) + ": " + text;
            }
            if (where == glLandscape && level < maxLevel)
            {
                ++level;
                msAtRaise = raiseGain = -1.0f;
                return "foot " + juce::String (level) + ": " + text;
            }
            // Counts down from the rate in force, not from the cap: with 30 chosen and a cap of
            // 60, the next cap is 20.
            if (const int lower = rateBelow (rate); lower > 0)
            {
                rateCap = lower;
                return juce::String (rateCap) + " frames a second: " + text;
            }
            return {}; // at the foot of every rung; the count keeps growing
        }();
        if (lowered.isNotEmpty() && sinceRaise >= 0)
        {
            // The last step up did not fit: the next try waits, twice as long each time in a row.
            holdChecks = holdLength;
            holdLength = std::min (holdLength * 2, longestHold);
            sinceRaise = -1;
        }
        return lowered;
    }
    overChecks = 0;

    // One rung back up after ten calm seconds, tried: the frame rate first, then the detail,
    // then the scale (up to its ceiling).
    const int higherRate = rate < chosenFps ? std::min (rateAbove (rate), chosenFps) : 0;
    const float higherScale = where == glLandscape ? budgetScaleAbove (scale) : 0.0f;
    const bool canRise = higherRate > 0 || (where == glLandscape && level > 0)
                         || (higherScale > 0.0f && higherScale <= ceilingScale + 0.01f);
    // Between 85 % of the budget and the whole of it neither direction moves: with a budget of 1
    // core, 0.9 stays put. This gap keeps the setting from swinging to and fro.
    if (! canRise || holdChecks > 0 || cores >= underShare * budgetCores)
    {
        underChecks = 0;
        return {};
    }
    if (underChecks++ < underChecksToAct - 1)
        return {};
    sinceRaise = 0;
    if (higherRate > 0)
    {
        // Reaching the chosen rate stores 60, which is no cap at all, so a later change from 30 to
        // 60 is not held back by an old limit.
        rateCap = higherRate >= chosenFps ? 60 : higherRate;
        return juce::String (rateFor (chosenFps)) + " frames a second: calm again";
    }
    if (where == glLandscape && level > 0)
    {
        --level;
        return "foot " + juce::String (level) + ": calm again";
    }
    scale = higherScale;
    return "scale " + juce::String (scale, 2) + ": calm again";
}

void Windscreen::Governor::restart() noexcept
{
    // Clears the rungs and the counters but leaves budgetOn alone; startGovernor sets that, and
    // any lower ceiling, after this call.
    ceilingScale = scale = bestScale;
    level = 0;
    msAtRaise = raiseGain = -1.0f;
    slowChecks = calmChecks = 0;
    rateCap = 60;
    overChecks = underChecks = 0;
    sinceRaise = -1;
    holdChecks = 0;
    holdLength = firstHold;
}

void Windscreen::publish (const juce::String& message)
{
    // Both checks start counting anew, so the next step rests on measurements of the new setting
    // alone. The governor's scale and level reach the renderers through the two stores below.
    governor.slowChecks = governor.calmChecks = 0;
    governor.overChecks = governor.underChecks = 0;
    renderScale = governor.scale;
    publishedLevel = governor.level;
    status = message;
    gpuMs = -1.0f;
    gpuRingRead = gpuRingWrite.load(); // samples of the old setting are dropped
    softwareMs = -1.0f;
}

void Windscreen::noteGlFrame (float frameGpuMs)
{
    sceneCpu.noteThisThread();
    gpuMs = frameGpuMs;
    // A negative time means the drive has no measurement: it stays out of the ring, but the frame
    // still counts towards the frame rate.
    if (frameGpuMs >= 0.0f)
        gpuRing[gpuRingWrite.fetch_add (1) % 256].store (frameGpuMs);
    ++glFrames;
}

void Windscreen::noteRenderer (std::string_view glRenderer) { softwareGl = isSoftwareRenderer (glRenderer); }

//==================================================================================================
// GL thread

bool Windscreen::driveFrame (int x, int y, int width, int height, unsigned int framebuffer, bool ahead)
{
    // The result tells whether a frame was drawn. The settings are read afresh from the atomics
    // each time, so a change on the message thread shows with the next frame.
    if (width < 1 || height < 1 || glFailed.load() || drive == nullptr)
        return false;
    const double t = now();
    const double dt = t - lastFrameTime;
    lastFrameTime = t;

    drive->setGear (gear.load());
    drive->setBoost (boost.load());
    drive->setStopped (stopped.load());
    drive->setSteer (totalSteer());
    drive->setOption (option.load());
    // Bit 0 is the first switch and bit 1 the second: a value of 2 turns on the second alone.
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

    // A still is posed from gear and boost rather than stepped, so it does not depend on how long
    // the scene has run.
    const bool still = stillRequested.load();
    if (still)
        drive->pose (gear.load(), boost.load());
    else
        drive->step (std::clamp (dt, 0.0, 0.05));

    drive->setLive (! still);
    drive->setLevel (publishedLevel.load());
    // Drawn ahead, the picture stays with the drive until present() shows it; otherwise it goes
    // straight into the given framebuffer. A false from renderAhead leaves the frame to be drawn
    // later.
    if (! ahead)
        drive->render (width, height, static_cast<int> (framebuffer), x, y, renderScale.load());
    else if (! drive->renderAhead (width, height, renderScale.load()))
        return false;

    ++scenesRendered;
    showing = drive->showing();
    renderWidth = drive->renderWidth();
    renderHeight = drive->renderHeight();
    noteGlFrame (drive->gpuMs());

    // The exchange answers a request once, and not at all if the message thread withdrew it while
    // the frame was drawn.
    if (still && stillRequested.exchange (false))
    {
        const juce::ScopedLock lock (stillLock);
        if (drive->readStill (stillPixels, stillWidth, stillHeight))
            stillReady = true;
    }
    return true;
}

void Windscreen::renderAhead (unsigned int framebuffer)
{
    // Cleared before any early return; otherwise pulse() would never queue another job.
    aheadQueued = false;
    if (! attached.load() || glFailed.load() || readBackWanted())
        return;
    // Stills, the first frame and a new size render in the frame itself.
    if (stillRequested.load() || ! driveFrame (0, 0, aheadWidth, aheadHeight, framebuffer, true))
        frameDue = true;
    // The frame that follows draws into the context's framebuffer.
    restoreState (framebuffer);
}

void Windscreen::renderOpenGL()
{
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
    if (readingBack.load())
    {
        // Off screen at the view's size on the screen; the host shows nothing.
        const auto framebuffer = context.getFrameBufferID();
        const bool wanted = frameDue.exchange (false), still = stillRequested.load();
        pictureSize.tryRead (pictureDrawn);
        // A still was already read inside driveFrame into its own buffers, so only an ordinary
        // frame is read back here.
        if ((wanted || still) && driveFrame (0, 0, pictureDrawn.width, pictureDrawn.height, framebuffer, true) && ! still)
        {
            const juce::ScopedLock lock (stillLock);
            if (drive->readStill (picturePixels, picturePixelsWidth, picturePixelsHeight))
                pictureReady = true;
        }
        restoreState (framebuffer);
        return;
    }
    const double s = context.getRenderingScale();
    viewSize.tryRead (viewDrawn); // while a resize writes it, the last size serves one frame more
    const int w = nearest (viewDrawn.width * s), h = nearest (viewDrawn.height * s);
    const auto framebuffer = context.getFrameBufferID();
    // A due frame or a still is rendered anew; otherwise the drive shows its last picture again,
    // and a full render follows only if it cannot.
    if (frameDue.exchange (false) || stillRequested.load() || drive == nullptr
        || ! drive->present (w, h, static_cast<int> (framebuffer), 0, 0))
        driveFrame (0, 0, w, h, framebuffer, false);
}

void Windscreen::renderFrame (int x, int y, int width, int height, int framebufferWidth, int framebufferHeight)
{
    auto* shared = sharedContext.load();
    if (shared == nullptr || ! attached.load() || glFailed.load() || readingBack.load() || readBackWanted())
        return;
    // Kept for renderAhead, which runs outside the owner's frame and has no other way to learn the
    // size.
    aheadWidth = width;
    aheadHeight = height;
    const auto framebuffer = shared->getFrameBufferID();
    // The caller counts y from the top, GL from the bottom: in a framebuffer 900 high, a view at y
    // = 100 and 500 high starts at 300.
    const int bottom = framebufferHeight - (y + height);
    // A frame the pacing did not ask for (the owner's components repainted) shows the last picture.
    if (frameDue.exchange (false) || stillRequested.load() || drive == nullptr
        || ! drive->present (width, height, static_cast<int> (framebuffer), x, bottom))
        driveFrame (x, bottom, width, height, framebuffer, false);
    restoreState (framebuffer);
    // The viewport goes back to the whole framebuffer for whatever the owner draws next.
    glViewport (0, 0, framebufferWidth, framebufferHeight);
}

void Windscreen::newOpenGLContextCreated()
{
    sceneCpu.noteThisThread(); // the scene's programs build here
    auto* current = juce::OpenGLContext::getCurrentContext();
    std::string error;
    bool started = false;
    // Noted before the scene is built, so pulse() can put a CPU renderer under the budget.
    if (current != nullptr)
        noteRenderer (glText (GL_RENDERER));
    if (current != nullptr && current != &context && (readingBack.load() || readBackWanted()))
    {
        // The owner's context on a software renderer: the scene lives in the view's own context,
        // for frames read back, which the next pulse moves to.
        lastFrameTime = now();
        return;
    }
    // The GL functions are loaded at run time, so their pointers are tested before the scene may
    // call them.
    if (current != nullptr && (current->areShadersAvailable() || glRunsShaders()) && glCreateProgram != nullptr && glGenVertexArrays != nullptr)
    {
        started = drive != nullptr && drive->initGl();
        // Remembered so that openGLContextClosing releases the scene's objects in this context and
        // no other.
        if (started)
            sceneContext = current;
        else
            error = drive != nullptr ? drive->glError() : std::string();
    }
    else
    {
        error = "this GL runs no shaders";
    }

    if (! started)
    {
        // pulse() sees this at its next one-second check and changes to the software landscape.
        glFailed = true;
        const std::string where = current == nullptr ? std::string()
                                                     : glText (GL_RENDERER) + " / " + glText (GL_VENDOR) + " / " + glText (GL_VERSION);
        const std::string scene = drive != nullptr ? drive->name() : "no scene";
        const auto message = scene + ": " + (error.empty() ? std::string ("its GPU view would not start") : error);
        if (const auto log = gpuLog.get(); log != nullptr && *log)
            (*log) (*name.get(), where, message);
    }
    // The time spent building the scene must not count as the first step.
    lastFrameTime = now();
}

void Windscreen::openGLContextClosing()
{
    // Only the context the scene was built in holds its GL objects.
    if (juce::OpenGLContext::getCurrentContext() != sceneContext.load())
        return;
    showing = false;
    sceneContext = nullptr;
    if (drive != nullptr)
        drive->releaseGl();
}

void Windscreen::firstFrame (std::unique_ptr<Drive> other, int w, int h, std::function<void (juce::Image)> completion)
{
    // Renders one full-scale picture of another drive without touching this view's scene. The
    // completion runs later on the message thread, with an invalid image if anything failed, and
    // not at all once the view is gone.
    auto* shared = sharedContext.load();
    auto& target = shared != nullptr ? *shared : context;
    // The owner's context is attached only while the view uses it: a still of another drive
    // borrows it and gives it back when done.
    const bool borrowed = shared != nullptr && ! target.isAttached() && glUse && ! glFailed.load() && other != nullptr;
    if (borrowed)
        glUse (true);
    // The completion runs only while this view lives: the editor that asked may be gone.
    juce::Component::SafePointer<Windscreen> self (this);
    // Called from the message thread or the GL thread; callAsync brings both to the message
    // thread, and the shared pointer keeps the pixels alive until then.
    const auto finish = [self, completion, borrowed] (std::shared_ptr<std::vector<std::uint8_t>> pixels, int pw, int ph) {
        juce::MessageManager::callAsync ([self, completion, borrowed, pixels, pw, ph] {
            // A borrowed context is given back unless the view itself has begun to use it in the
            // meantime.
            if (self != nullptr && borrowed && (! self->attached.load() || self->readBack) && self->glUse)
                self->glUse (false);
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

    // Shared rather than unique, because the job is stored in a std::function, which needs
    // captures it can copy.
    std::shared_ptr<Drive> scene (std::move (other));
    // The settings are copied here, so the job does not reach into the view, which may be gone
    // when it runs.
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
            // Released while the context is still current, and also after a failed initGl, which
            // may have made some objects.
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
    if (landscape == glLandscape && readBack)
    {
        // The frame read back; until the first comes, what lies behind shows.
        if (picture.isValid())
        {
            // The picture may be smaller or larger than the view, so it is stretched to the
            // bounds; the cheap filter suits one that is replaced with each frame.
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImage (picture, getLocalBounds().toFloat());
        }
        return;
    }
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
    // Clicks count only where the drive's glass is open; elsewhere they fall to whatever lies
    // behind. The half pixel takes the centre: x = 0 in a width of 100 asks at 0.005.
    if (getWidth() > 0 && getHeight() > 0 && drive != nullptr)
        return drive->glassOpen ((static_cast<float> (x) + 0.5f) / static_cast<float> (getWidth()),
                                 (static_cast<float> (y) + 0.5f) / static_cast<float> (getHeight()));
    return Component::hitTest (x, y);
}

float Windscreen::totalSteer() const noexcept
{
    // Host, mouse and keys add up before the clamp, so opposite inputs cancel and 0.8 with a right
    // key gives 1. Read on both the message and the GL thread.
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
    // Full steering takes a drag of a quarter of the width, but at least 40 pixels: at 800 wide
    // that is 200, so 50 to the right gives 0.25. The offset counts from where the button went
    // down.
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
    // Claims the arrow keys so they do not travel on to the parent; the steering itself happens in
    // keyStateChanged.
    return key.getKeyCode() == juce::KeyPress::leftKey || key.getKeyCode() == juce::KeyPress::rightKey;
}

bool Windscreen::keyStateChanged (bool)
{
    // Asks for the state of both keys instead of following single events, so holding both gives 0
    // and releasing one steers the other way.
    const bool right = keyIsDown (juce::KeyPress::rightKey), left = keyIsDown (juce::KeyPress::leftKey);
    keySteer = std::clamp ((right ? 1.0f : 0.0f) - (left ? 1.0f : 0.0f), -1.0f, 1.0f);
    tellSteer();
    return right || left;
}

void Windscreen::focusLost (FocusChangeType)
{
    // Without the focus the release of a key may go unseen, which would leave the steering stuck.
    keySteer = 0.0f;
    tellSteer();
}

void Windscreen::resized()
{
    // Hands the size to the GL thread, which takes it with tryRead and does not wait for this
    // write.
    viewSize.write ({ getWidth(), getHeight() });
    if (landscape == stillLandscape)
        takeStill();
}
} // namespace zephyramp::bramble
