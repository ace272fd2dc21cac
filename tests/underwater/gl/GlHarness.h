#pragma once

#include "underwater/UnderwaterGl.h"

#include <juce_opengl/juce_opengl.h>

#include <cstdint>
#include <vector>

namespace gltest
{
/** A small window on the desktop with an OpenGL 3.2 core context and no renderer: the tests run
    their GL work on its render thread, one blocking job at a time. */
class GlWindow : public juce::Component
{
public:
    explicit GlWindow (int width = 64, int height = 64)
    {
        setOpaque (true);
        setBounds (0, 0, width, height);
        addToDesktop (0);
        setVisible (true);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.attachTo (*this);
    }

    ~GlWindow() override { context.detach(); }

    void paint (juce::Graphics&) override {}

    /** Runs fn on the GL thread with the context current and waits for it. */
    template <typename Fn>
    void run (Fn&& fn)
    {
        context.executeOnGLThread ([&fn] (juce::OpenGLContext&) { fn(); }, true);
    }

    juce::OpenGLContext context;
};

/** An RGBA8 framebuffer of its own, made and deleted on the GL thread. */
struct Framebuffer
{
    std::uint32_t framebuffer = 0, colour = 0;
    int width = 0, height = 0;

    void make (int w, int h)
    {
        using namespace juce::gl;
        width = w;
        height = h;
        glGenFramebuffers (1, &framebuffer);
        glGenRenderbuffers (1, &colour);
        glBindRenderbuffer (GL_RENDERBUFFER, colour);
        glRenderbufferStorage (GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glClearColor (0, 0, 0, 1);
        glClear (GL_COLOR_BUFFER_BIT);
    }

    /** RGBA bytes, bottom row first. */
    std::vector<std::uint8_t> read() const
    {
        using namespace juce::gl;
        std::vector<std::uint8_t> pixels (static_cast<size_t> (width) * static_cast<size_t> (height) * 4);
        glBindFramebuffer (GL_READ_FRAMEBUFFER, framebuffer);
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    void release()
    {
        using namespace juce::gl;
        glDeleteFramebuffers (1, &framebuffer);
        glDeleteRenderbuffers (1, &colour);
        framebuffer = colour = 0;
    }
};
} // namespace gltest
