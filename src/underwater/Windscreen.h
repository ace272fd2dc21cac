#pragma once

#include "dsp/SequencedRecord.h"
#include "underwater/Drive.h"
#include "underwater/Ear.h"
#include "underwater/Mars1993.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zephyramp::bramble
{
/** Whether the display can run OpenGL at all (on X11: the server offers GLX). JUCE 7.0.5 attaches
    a context to a server without GLX and then crashes on its render thread, so a view, or an
    owner that renders through its own context, asks before it attaches one. Asked once a
    process; message thread. */
bool displayRunsGl();

/** Whether a GL_RENDERER text names a renderer that draws on the CPU (Mesa's llvmpipe and
    softpipe, and the other software rasterizers): its "GPU time" is the application's CPU time. */
bool isSoftwareRenderer (std::string_view glRenderer);

/** Seconds of CPU time this process has used, all threads; negative where it cannot be read. */
double processCpuSeconds();

/** One thread of the process: its id, its name and the CPU seconds it has used. */
struct ThreadTime
{
    int id = 0;
    std::string name;
    double seconds = 0.0;
};

/** The process's threads now, with their CPU seconds (Linux: from /proc/self/task and each
    thread's CPU clock); empty where they cannot be read. Allocates; not for the audio thread. */
std::vector<ThreadTime> processThreadTimes();

/** The calling thread's id, as processThreadTimes gives it; 0 where there is none. */
int currentThreadId() noexcept;

/** The CPU time of the threads that draw the scene, for the budget of a scene the CPU draws:
    the message thread (which builds the view, paces it, draws the software landscape, turns
    frames read back into pictures and paints them with the face), every thread that rendered a
    frame of the scene (the GL thread of the context in use), and the software rasterizer's own
    workers (Mesa's "llvmpipe-N" threads and its work queues, named "<program>:<queue><n>"). The
    rest of the process (the audio device's thread, the job pools, the framework's timer) is
    not the scene's and is not counted. Where the threads cannot be listed the whole process
    counts, as processCpuSeconds. */
class SceneCpu
{
public:
    using Source = std::function<std::vector<ThreadTime>()>;

    /** The constructing thread is the message thread. The source lists the threads
        (processThreadTimes by default; tests give one of their own). */
    explicit SceneCpu (Source threads = {});

    /** Lists the threads from now on. Message thread. */
    void setSource (Source threads);

    /** The calling thread renders the scene. Lock-free and allocation-free; any thread. */
    void noteThisThread() noexcept;
    /** Whether a thread's name is one of the software rasterizer's. */
    static bool isRasterizerThread (std::string_view name) noexcept;

    /** CPU seconds the scene's threads have used, summed from reading to reading: a thread
        counts what it used since the last reading, a thread new since then all it has used, one
        that ended nothing more. Negative where nothing can be read. Message thread. */
    double seconds();

private:
    Source source;
    int messageThread = 0;
    std::array<std::atomic<int>, 8> renderThreads {};
    std::vector<std::pair<int, double>> lastSeen, seen;
    double total = 0.0;
};

/** The scene view behind the product face's windscreen: the scene of one Drive in one of three
    landscapes, 0 the OpenGL scene, 1 the software "1993" landscape, 2 a still picture.

    Frames are paced from the display's vertical blank (fps a second on average, whatever the
    display's rate), and a frame governor checks once a second what a frame costs: after five
    slow seconds (over 4 ms) it draws at 0.75 and then 0.5 of the resolution, then asks the scene
    for less detail; it climbs back only when the prediction for the next step stays under 3 ms
    for thirty seconds. A scene the CPU draws (the software landscape, or OpenGL on a software
    renderer, told by its GL_RENDERER) is held to a budget of its own threads' CPU instead (see
    SceneCpu; the audio thread's is not the scene's): over one core for three seconds, it steps
    down the scale, then the detail, then the frame rate, and after ten calm seconds tries a
    rung back up, undoing it when it does not fit.
    When OpenGL cannot run, one line goes to the GPU log and the software landscape takes over.
    Dragging and the arrow keys steer; stills are posed frames read back from the GPU (or
    software frames once GL has failed).

    Only frames the pacing asks for advance and render the scene; any other frame of the context
    (the owner's components repainting) shows the drive's last picture again when the drive
    keeps one. Through an owner's context the scene is rendered ahead, in a job on the GL thread
    that runs before the frame takes the framework's message-thread lock, so a slow renderer
    does not hold up the message thread.

    An owner's context composes the whole face on every repaint of any of its components, which
    a software renderer pays on the CPU at the rate of the face's busiest widget. So once the
    renderer is known to be a software one and the drive keeps its picture, the view leaves the
    owner's context and reads its frames back instead: its own context, attached to a tiny child
    that shows nothing, renders each paced frame off screen, and the picture is painted like a
    still, at the scene's rate only.

    The view renders through its own OpenGL context (attached to itself) or, after
    useSharedContext, through its owner's: the owner then calls renderFrame from its render
    callback with the windscreen's rectangle. The owner is told when the view starts and stops
    using its context (setGlUse), so it can attach it only while the scene needs it, and detaches
    its context before it destroys the view.

    Threads: the message thread builds the view, runs the pulse and the governor, changes
    landscapes, turns stills into images, paints and handles the mouse and keys. The GL thread
    runs newOpenGLContextCreated, renderOpenGL / renderFrame and openGLContextClosing, and only it
    calls the drive (except glassOpen, maxLevel and look, which read values fixed when the drive
    was made). Everything the message thread writes and the GL thread reads is an atomic or is
    handed over whole (the sources and the log, as shared constant function objects; the view's and
    the picture's sizes, as sequenced records); the still's pixels are guarded by a lock; GPU times
    come back through a lock-free ring. Nothing here touches the audio thread: the heard level comes
    through the owner's source, which reads the processor's published atomics. */
class Windscreen : public juce::Component, public juce::OpenGLRenderer
{
public:
    enum Landscape : std::int32_t
    {
        glLandscape = 0,
        softwareLandscape = 1,
        stillLandscape = 2,
    };

    struct Stats
    {
        Landscape landscape = glLandscape;
        float renderScale = 1.0f;
        int level = 0;
        float fps = 0.0f;       ///< measured at the last per-second check
        bool glFailed = false;
        juce::String status;
        float frameMs = 0.0f;   ///< GL: averaged GPU ms; software: ms a frame; still: 0
        int width = 0, height = 0;
    };

    /** The frame governor: once a second, from what a frame cost, the render scale and the
        scene's detail level. Slow is over 4 ms: on the fifth slow check in a row the scale drops
        to 0.75, then to 0.5, then (GL only) the level rises toward maxLevel. It climbs back one
        step on the thirtieth check in a row whose prediction for that step stays under 3 ms:
        the level by the time its raise saved, the scale by the ratio of the pixel counts (GL)
        or of the rows (software). Message thread. */
    struct Governor
    {
        float bestScale = 1.0f, ceilingScale = 1.0f, scale = 1.0f;
        int maxLevel = 0;
        int level = 0;
        int slowChecks = 0, calmChecks = 0;
        float msAtRaise = -1.0f, raiseGain = -1.0f;

        /** The CPU budget, for a scene the CPU draws: the cores of the scene's threads. */
        bool budgetOn = false;
        double budgetCores = 1.0;
        int rateCap = 60;     ///< frames a second the budget allows (60: no cap below the chosen rate)
        int overChecks = 0, underChecks = 0;
        static constexpr int firstHold = 60, longestHold = 960; ///< checks a failed step up waits
        int sinceRaise = -1;  ///< checks since a step up still on trial; -1: none
        int holdChecks = 0;   ///< checks before the next step up may be tried
        int holdLength = firstHold;

        /** One check with the measured milliseconds (negative: nothing measured); the status text
            when the scale or the level changed, else an empty text. */
        juce::String check (double ms, Landscape where);
        /** One budget check with the scene's cores over the last second (negative: not
            measured) at the chosen frame rate. Three seconds in a row over the budget step down
            one rung: the scale (landscape 0: 0.75, 0.5, 0.35, 0.25), the level, then the frame
            rate (30, 20, 15, 10, 5). Ten seconds in a row under 0.85 of the budget try one rung
            back up, the frame rate first; a step up that is over the budget again within six
            seconds is undone, and the next try waits a minute, twice as long after each such
            failure in a row (at most 16 minutes), since the cost of a rung is not known before
            it is tried. The status text when something changed, else an empty text; nothing
            when the budget is off. */
        juce::String checkBudget (double cores, Landscape where, int chosenFps);
        /** The frame rate the pacing keeps: the chosen one, or the budget's cap below it. */
        int rateFor (int chosenFps) const noexcept { return std::min (chosenFps, rateCap); }
        /** The start of a landscape: the best scale, full detail, no cap, no counts. */
        void restart() noexcept;
    };

    /** Where OpenGL diagnostics go: the host's name, the GL context ("renderer / vendor / version")
        and the message. The console installs its GPU log writer here; any thread may call it. */
    using GpuLog = std::function<void (const std::string& name, const std::string& context, const std::string& message)>;
    /** Seconds on a steady clock. */
    using Clock = std::function<double()>;
    using HeardSource = std::function<worlds::Ear::Heard()>;
    /** Told true when the view starts rendering through the owner's context, false when it stops. */
    using GlUse = std::function<void (bool inUse)>;

    /** The clock defaults to the framework's high-resolution millisecond counter; tests pass a
        clock of their own. */
    explicit Windscreen (std::unique_ptr<Drive> drive, Clock clock = {});
    ~Windscreen() override;

    //==============================================================================================
    // The owner's settings (message thread; the GL thread picks them up at its next frame)

    /** Names the host in the GPU log; default "a windscreen of no amp". */
    void setName (const juce::String& hostName);
    void setHeardSource (HeardSource source);
    void setLitSource (std::function<bool()> source);
    void setExtraSource (std::function<double()> source);
    void setStillSource (std::function<juce::Image()> source);
    /** Told the total steer after every mouse or key change. */
    void setSteerListener (std::function<void (float)> listener);
    void setGpuLog (GpuLog log);
    void setExternalSteer (float steer);
    void setGear (int gear);
    void setBoost (bool on);
    void setStopped (bool parked);
    void setOption (int value);
    void setSwitches (int bits);
    /** Whether a key is held, for the arrow-key steering; the framework's keyboard by default. */
    void setKeyState (std::function<bool (int keyCode)> isDown);
    /** The scene's CPU seconds for the budget; its threads' (SceneCpu over the process's
        threads) by default. */
    void setCpuClock (Clock cpuSeconds);
    /** The thread list the default CPU clock reads (tests give one of their own). */
    void setThreadTimes (SceneCpu::Source threads);
    void setGlUse (GlUse use);

    /** Renders through the owner's context from now on (the owner calls renderFrame). */
    void useSharedContext (juce::OpenGLContext& ownerContext);
    /** 30 below 60, else 60. */
    void setFps (int framesPerSecond);
    /** Shows a landscape (an index of the `landscape` setting) and starts the governor over. */
    void setLandscape (int index);
    void applyLandscape();
    Stats stats() const;
    const Governor& frameGovernor() const noexcept { return governor; }
    int frameRate() const noexcept { return fps; }
    Landscape currentLandscape() const noexcept { return landscape; }
    /** Whether the view is in GL now: landscape 0, or a GL still pending. */
    bool usesGl() const noexcept { return attached.load(); }
    /** Whether the scene reports that it shows its frames (it then draws the dashboard itself);
        frames read back count once the first of them is on screen. */
    bool isShowingScene() const noexcept { return showing.load() && (! readBack || picture.isValid()); }
    /** Whether the frames of the GL landscape are read back (a software renderer under an
        owner's context). */
    bool readsFramesBack() const noexcept { return readBack; }
    /** The picture of landscape 2 (null until made). */
    const juce::Image& still() const noexcept { return stillImage; }

    /** GL thread, from the owner's render callback: the windscreen's rectangle in the owner's
        framebuffer pixels (from the top left) and the framebuffer's size. */
    void renderFrame (int x, int y, int width, int height, int framebufferWidth, int framebufferHeight);
    /** Frames of the scene rendered since the view was made (not those showing a picture again). */
    int framesRendered() const noexcept { return scenesRendered.load(); }
    /** Frames the pacing asked for since the view was made. */
    int framesAsked() const noexcept { return pacedFrames; }

    /** One still of another drive at w x h, rendered on the GL thread of the context in use; the
        completion gets the picture on the message thread, or a null image when it could not be
        made. Nothing is called once this view is gone. */
    void firstFrame (std::unique_ptr<Drive> other, int w, int h, std::function<void (juce::Image)> completion);

    //==============================================================================================
    // The pulse and the governor's input, public so that a test's clock can drive them.

    /** What every vertical blank calls (message thread). */
    void pulse();
    /** What a GL frame reports: its averaged GPU ms (negative: not measured). The calling thread
        rendered the scene, so its CPU is the scene's. Any thread. */
    void noteGlFrame (float gpuMs);
    /** What a new GL context reports: its GL_RENDERER text. Any thread. */
    void noteRenderer (std::string_view glRenderer);

    //==============================================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType) override;
    void resized() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

private:
    /** A value the message thread hands to the GL thread whole. */
    template <typename T>
    class Handed
    {
    public:
        void set (T value) { current.store (std::make_shared<const T> (std::move (value))); }
        std::shared_ptr<const T> get() const { return current.load(); }

    private:
        std::atomic<std::shared_ptr<const T>> current;
    };

    double now() const;
    juce::OpenGLContext& contextInUse() noexcept;
    /** Frames are read back on a software renderer from a drive that keeps its picture. */
    bool readBackWanted() const noexcept { return picturesKept && softwareGl.load(); }
    /** Leaves the owner's context for frames read back once its renderer has told them wanted. */
    void considerReadBack();
    /** The component's size on the screen in physical pixels, for frames read back. */
    void measurePicture();
    void enterGl();
    /** GL failed without a context: as a failed start, one line to the log. */
    void failWithoutContext (const std::string& error);
    void leaveGl();
    void publish (const juce::String& message);
    /** The governor at the start of the current landscape, for the renderer now known. */
    void startGovernor();
    void renderAhead (unsigned int framebuffer);
    void takeStill();
    void drawSoftware (bool advance);
    /** One frame of the scene into the framebuffer, or (ahead) into the drive's picture only;
        false when nothing was rendered. */
    bool driveFrame (int x, int y, int width, int height, unsigned int framebuffer, bool ahead);
    float totalSteer() const noexcept;
    void tellSteer();

    std::unique_ptr<Drive> drive; // destroyed last
    juce::OpenGLContext context;
    std::atomic<juce::OpenGLContext*> sharedContext { nullptr };
    std::atomic<bool> attached { false };
    std::atomic<bool> glFailed { false };
    Handed<std::string> name;
    std::atomic<float> gpuMs { -1.0f };
    std::atomic<int> glFrames { 0 };
    std::array<std::atomic<float>, 256> gpuRing {};
    std::atomic<std::uint32_t> gpuRingWrite { 0 };
    std::atomic<int> renderWidth { 0 }, renderHeight { 0 };
    struct PixelSize
    {
        int width, height;
    };
    zephyramp::dsp::SequencedRecord<PixelSize> viewSize; // the component's size, for the GL thread
    PixelSize viewDrawn {};                             // GL thread: the last view size read whole
    double lastFrameTime = 0.0;
    std::atomic<bool> frameDue { false };     // the next frame of the context renders the scene
    std::atomic<bool> aheadQueued { false };  // a job rendering ahead waits on the GL thread
    std::atomic<bool> softwareGl { false };   // the last context's renderer draws on the CPU
    std::atomic<int> scenesRendered { 0 };
    int aheadWidth = 0, aheadHeight = 0;      // GL thread: the rectangle of the last frame
    bool picturesKept = false;                // the drive keeps its picture (asked once)
    std::atomic<juce::OpenGLContext*> sceneContext { nullptr }; // where the drive's GL objects live
    bool readBack = false;                    // message thread; changes only while out of GL
    std::atomic<bool> readingBack { false };  // the same, for the GL thread
    zephyramp::dsp::SequencedRecord<PixelSize> pictureSize; // frames read back, in physical pixels
    PixelSize pictureDrawn {};                                // GL thread: the last picture size read whole
    std::atomic<bool> pictureReady { false };
    std::vector<std::uint8_t> picturePixels;  // guarded by stillLock
    int picturePixelsWidth = 0, picturePixelsHeight = 0;
    juce::Image picture;                      // the last frame read back
    juce::Component glHost;                   // what the own context attaches to for frames read back

    Mars1993 landscape1993;
    juce::Image softwareFrame;
    double softwareY = 1000.0, softwareX = 1000.0;
    double softwareSpeed = 2.0;
    bool mapsMade = false;
    int softwareFrames = 0;
    float softwareMs = -1.0f;
    double lastSoftwareTime = 0.0;

    std::atomic<bool> stillRequested { false }, stillReady { false };
    juce::CriticalSection stillLock;
    std::vector<std::uint8_t> stillPixels;
    int stillWidth = 0, stillHeight = 0;
    juce::Image stillImage;
    std::function<juce::Image()> stillSource;
    bool stillShown = false;

    std::atomic<int> gear { 1 };
    std::atomic<bool> boost { false }, stopped { false };
    std::atomic<bool> showing { false };
    bool lastShowing = false;
    std::atomic<int> option { 1 };
    std::atomic<int> switches { 0 };
    Handed<HeardSource> heardSource;
    Handed<std::function<bool()>> litSource;
    Handed<std::function<double()>> extraSource;
    Handed<GpuLog> gpuLog;
    std::function<void (float)> steerListener;
    std::function<bool (int)> keyIsDown;
    GlUse glUse;
    std::atomic<float> externalSteer { 0.0f };
    std::atomic<float> mouseSteer { 0.0f }, keySteer { 0.0f };
    float dragStartX = 0.0f;

    std::atomic<float> renderScale { 1.0f };
    std::atomic<int> publishedLevel { 0 };
    Governor governor;
    Landscape landscape = glLandscape;
    int fps = 60;
    bool governorOn = true;
    Clock clock, cpuClock;
    SceneCpu sceneCpu;
    bool budgetForGl = false;   // the governor knows the GL renderer draws on the CPU
    double nextFrameTime = 0.0, lastFpsTime = 0.0;
    double cpuAtCheck = -1.0;
    int pacedFrames = 0;
    float measuredFps = 0.0f;
    juce::String status;
    std::uint32_t gpuRingRead = 0;
    std::vector<float> scratch;
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Windscreen)
};
} // namespace zephyramp::bramble
