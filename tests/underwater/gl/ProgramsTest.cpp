#include "GlHarness.h"

#include "../WorldFixture.h"

#include "shaders/Gpu.h"
#include "underwater/UnderwaterDrive.h"

#include <gtest/gtest.h>

using zephyramp::underwater::UnderwaterDrive;
using zephyramp::underwater::UnderwaterGl;
using zephyramp::underwater::UnderwaterWorld;

namespace
{
std::unique_ptr<UnderwaterDrive> builtDrive()
{
    auto drive = std::make_unique<UnderwaterDrive>();
    drive->world = worldtest::builtWorld();
    return drive;
}

bool startsWith (const std::string& text, const std::string& prefix) { return text.rfind (prefix, 0) == 0; }
} // namespace

TEST (UnderwaterGlBuild, EveryProgramCompilesAndLinks)
{
    gltest::GlWindow window;
    auto drive = builtDrive();
    bool built = false, timed = false;
    std::string error;
    window.run ([&] {
        built = drive->initGl();
        error = drive->glError();
        timed = drive->gl.timesWithQueries();
        drive->releaseGl();
    });
    // initGl builds the fifteen programs in order and stops at the first that fails.
    EXPECT_TRUE (built) << error;
    EXPECT_EQ (error, "");
    EXPECT_TRUE (timed) << "llvmpipe offers GL_TIME_ELAPSED queries";
    // Without pictures the panel is left out: nothing can be seen through the windscreen.
    EXPECT_FALSE (drive->showing());
}

TEST (UnderwaterGlBuild, BuildsAgainAfterReleaseFromTheSameWorld)
{
    gltest::GlWindow window;
    UnderwaterDrive drive; // its world is built by the first initGl
    std::vector<bool> results;
    const float* heights = nullptr;
    int scene = -1;
    gltest::Framebuffer target;
    window.run ([&] {
        target.make (96, 54);
        results.push_back (drive.initGl());
        heights = drive.world.heightMap.data();
        drive.pose (1, false);
        drive.render (96, 54, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
        drive.releaseGl();
        scene = drive.renderWidth();
        results.push_back (drive.initGl());
        drive.render (96, 54, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
        drive.releaseGl();
        target.release();
    });
    ASSERT_EQ (results.size(), 2u);
    EXPECT_TRUE (results[0]) << drive.glError();
    EXPECT_TRUE (results[1]) << drive.glError();
    EXPECT_TRUE (drive.world.built);
    EXPECT_EQ (drive.world.heightMap.data(), heights) << "the second build reuses the world's maps";
    EXPECT_EQ (scene, 0) << "release drops the frame targets";
    EXPECT_EQ (drive.renderWidth(), 0);
}

TEST (UnderwaterGlBuild, FailuresGiveOneTextNamingTheProgram)
{
    // Off the GL thread no context is current: nothing is made.
    {
        auto drive = builtDrive();
        EXPECT_FALSE (drive->initGl());
        EXPECT_EQ (drive->glError(), "no GL context was current to build it in");
    }

    gltest::GlWindow window;
    UnderwaterWorld world = worldtest::builtWorld();
    UnderwaterGl gl (world);
    struct Case
    {
        const char* vertex;
        const char* fragment;
        const char* name;
        std::vector<zephyramp::shaders::Written> snippets;
        const char* prefix;
    };
    const Case cases[] = {
        // A snippet that is not GLSL breaks only the fragment stage.
        { "underwater/post.vert", "underwater/panel.frag", "panel", { { "panel", "#define OVER 1\nthis is not glsl;\n" } },
          "the panel shader did not build \xe2\x80\x94 fragment: " },
        // A missing snippet empties the fragment source: the version line alone has no main.
        { "underwater/post.vert", "underwater/panel.frag", "panel over the view", {},
          "the panel over the view shader did not build \xe2\x80\x94 fragment: " },
        // A missing file fails its stage; the vertex stage is compiled first.
        { "underwater/none.vert", "underwater/post.frag", "post", {}, "the post shader did not build \xe2\x80\x94 vertex: " },
        // Two stages that disagree on a varying's type (vA: a float out, a vec4 in) fail to link.
        { "underwater/particle.vert", "underwater/floor.frag", "floor", {}, "the floor shader did not build \xe2\x80\x94 link: " },
    };
    for (const auto& c : cases)
    {
        std::uint32_t slot = 77;
        bool ok = true;
        std::string error;
        window.run ([&] {
            ok = gl.program (slot, c.vertex, c.fragment, c.name, c.snippets);
            error = gl.glError();
        });
        EXPECT_FALSE (ok) << c.name;
        EXPECT_EQ (slot, 0u) << c.name;
        EXPECT_TRUE (startsWith (error, c.prefix)) << error;
        EXPECT_GT (error.size(), std::string (c.prefix).size()) << "the driver's log follows: " << error;
    }

    // The same program with its proper snippet builds.
    std::uint32_t slot = 0;
    bool ok = false;
    window.run ([&] {
        ok = gl.program (slot, "underwater/post.vert", "underwater/panel.frag", "panel", { { "panel", "#define OVER 1\n" } });
        if (slot != 0)
            juce::gl::glDeleteProgram (slot);
        gl.releaseGl();
    });
    EXPECT_TRUE (ok) << gl.glError();
}
