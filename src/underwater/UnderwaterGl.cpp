// The renderer's GL objects: its programs from the embedded GLSL, the world's textures and
// meshes, the panel mask and cover, the instance buffers and the timer queries; and their release.
#include "underwater/UnderwaterGl.h"

#include "shaders/Gpu.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <cstring>

namespace zephyramp::underwater
{
using namespace juce::gl;

namespace
{
/** The pitch the world is given below its resting pitch when the renderer builds it. */
constexpr double pitchOffset = -0.1308996938995747;

/** Every program binds these names to these locations before linking, so one vertex-array layout
    serves them all. aPos and aZero share location 0. */
struct Location
{
    const char* name;
    GLuint index;
};
// Names a shader does not declare are ignored at link, so the whole table can go to each program.
// Names that share location 0 must not both be active in one vertex shader.
constexpr Location attributeLocations[] = {
    { "aPos", 0 },    { "aZero", 0 },   { "aGrid", 0 }, { "aNrm", 1 },   { "aCol", 2 },   { "aUV", 3 },  { "aFlag", 4 },
    { "aTSI", 5 },    { "aScale", 6 },  { "aPhase", 7 }, { "aAxis", 8 }, { "aAlpha", 9 }, { "aGlow", 10 }, { "aTend", 11 },
    { "aCell", 12 },
};

// Must equal the aCell entry above, since bindCells points the cell attribute by this number and
// not by name.
constexpr GLuint cellLocation = 12;
constexpr int infoLogBytes = 2048;

// With a buffer bound, GL reads the pointer argument of an attribute call as a byte offset into
// that buffer.
const void* byteOffset (size_t bytes) noexcept { return reinterpret_cast<const void*> (bytes); }

// Zeroing the name makes a second call do nothing; the three helpers below keep the same rule.
// Each needs a current context when the name is not 0.
void deleteBuffer (std::uint32_t& name)
{
    if (name != 0)
        glDeleteBuffers (1, &name);
    name = 0;
}

void deleteArray (std::uint32_t& name)
{
    if (name != 0)
        glDeleteVertexArrays (1, &name);
    name = 0;
}

void deleteTexture (std::uint32_t& name)
{
    if (name != 0)
        glDeleteTextures (1, &name);
    name = 0;
}

void deleteFramebuffer (std::uint32_t& name)
{
    if (name != 0)
        glDeleteFramebuffers (1, &name);
    name = 0;
}

// Empties GL's error queue so that a later glGetError speaks only for the calls made after this
// one. The cap of 64 ends the loop even if the driver never answers GL_NO_ERROR.
void drainErrors()
{
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// Clamps the length the driver reports to the buffer's size, then strips trailing line ends,
// spaces and NULs, so the text can close a one-line message. A log of nothing else gives an empty
// string.
std::string trimmedLog (const std::vector<char>& log, GLsizei length)
{
    std::string text (log.data(), static_cast<size_t> (std::clamp (length, 0, infoLogBytes)));
    while (! text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

/** Whether the context draws instanced arrays: core from 3.3, an extension before. */
bool hasExtension (const char* wanted)
{
    // A core profile has no single extension string, so the names are read one by one and compared
    // whole; a null name is passed over.
    GLint count = 0;
    glGetIntegerv (GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const auto* name = reinterpret_cast<const char*> (glGetStringi (GL_EXTENSIONS, static_cast<GLuint> (i))))
            if (std::strcmp (name, wanted) == 0)
                return true;
    return false;
}

// Records the layout in the bound vertex array and ties it to whatever buffer is on
// GL_ARRAY_BUFFER at this moment, so both must be bound first. A stride of 0 means tightly packed.
void floatAttribute (GLuint location, GLint size, GLsizei stride, size_t offset)
{
    glEnableVertexAttribArray (location);
    glVertexAttribPointer (location, size, GL_FLOAT, GL_FALSE, stride, byteOffset (offset));
}

// Leaves the new buffer bound, and callers rely on that: floatAttribute right after it reads the
// array binding, and an index buffer is stored in the vertex array bound at the time. The caller
// owns the returned name.
template <typename T>
GLuint staticBuffer (GLenum target, const std::vector<T>& data)
{
    GLuint name = 0;
    glGenBuffers (1, &name);
    glBindBuffer (target, name);
    glBufferData (target, static_cast<GLsizeiptr> (data.size() * sizeof (T)), data.data(), GL_STATIC_DRAW);
    return name;
}
} // namespace

UnderwaterGl::UnderwaterGl (UnderwaterWorld& worldToDraw) noexcept : world (worldToDraw) {}

// Does not call release(), so the GL objects must be let go through releaseGl() first, while their
// context is still current.
UnderwaterGl::~UnderwaterGl() = default;

// Compiles one stage and attaches it to the program. On failure nothing is attached and detail
// gets the stage's name and the driver's log; on success detail is left alone.
bool UnderwaterGl::compile (std::string& detail, std::uint32_t programName, std::uint32_t stage, const std::string& text)
{
    const GLuint shader = glCreateShader (stage);
    const GLchar* sources[] = { text.c_str() };
    const GLint lengths[] = { static_cast<GLint> (text.size()) };
    glShaderSource (shader, 1, sources, lengths);
    glCompileShader (shader);
    // Starting from GL_FALSE makes a status query that writes nothing count as a failed compile.
    GLint status = GL_FALSE;
    glGetShaderiv (shader, GL_COMPILE_STATUS, &status);
    const bool compiled = status == GL_TRUE;
    if (compiled)
    {
        glAttachShader (programName, shader);
    }
    else
    {
        std::vector<char> log (infoLogBytes, '\0');
        GLsizei length = 0;
        glGetShaderInfoLog (shader, infoLogBytes, &length, log.data());
        detail = (stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + trimmedLog (log, length);
    }
    // An attached shader lives on with its program.
    glDeleteShader (shader);
    return compiled;
}

// Builds one program into slot. On failure slot becomes 0, the half-made program is deleted and
// errorText names the program and the stage that failed, as in "the floor shader did not build",
// then "vertex: " and the log.
bool UnderwaterGl::program (std::uint32_t& slot, std::string_view vertexPath, std::string_view fragmentPath,
                            std::string_view name, const std::vector<shaders::Written>& snippets)
{
    // The snippets reach the fragment stage only. A missing file leaves the version line alone,
    // which then fails to compile.
    const std::string version = "#version 150 core\n";
    const auto vertex = version + shaders::source (vertexPath, {});
    const auto fragment = version + shaders::source (fragmentPath, snippets);

    const GLuint made = glCreateProgram();
    std::string detail;
    // The second compile is skipped when the first fails, so detail holds the log of one stage
    // only.
    bool ok = compile (detail, made, GL_VERTEX_SHADER, vertex) && compile (detail, made, GL_FRAGMENT_SHADER, fragment);
    if (ok)
    {
        // Bindings take effect at the next link, so they must come before glLinkProgram. GLSL 1.50
        // has no layout locations for vertex inputs, which is why they are set by name here.
        for (const auto& location : attributeLocations)
            glBindAttribLocation (made, location.index, location.name);
        glLinkProgram (made);
        GLint status = GL_FALSE;
        glGetProgramiv (made, GL_LINK_STATUS, &status);
        if (status != GL_TRUE)
        {
            std::vector<char> log (infoLogBytes, '\0');
            GLsizei length = 0;
            glGetProgramInfoLog (made, infoLogBytes, &length, log.data());
            detail = "link: " + trimmedLog (log, length);
            ok = false;
        }
    }
    if (! ok)
    {
        // Deleting the program also frees a shader still attached to it, as compile() has already
        // marked that shader for deletion.
        glDeleteProgram (made);
        slot = 0;
        // The escaped bytes are a dash in UTF-8. The space after them ends the last hex escape,
        // which would otherwise swallow a following hex digit.
        errorText = "the " + std::string (name) + " shader did not build \xe2\x80\x94 " + detail;
        return false;
    }
    slot = made;
    return true;
}

// Makes a clamped RGBA texture and returns its name, which the caller owns, or 0 when the picture
// is empty, its byte count is not width * height * 4, or a side is over the GL's limit. It leaves
// no 2D texture bound.
std::uint32_t UnderwaterGl::upload (const Picture& picture, bool premultiply, bool mipmaps)
{
    if (picture.width <= 0 || picture.height <= 0
        || picture.rgba.size() != static_cast<size_t> (picture.width) * static_cast<size_t> (picture.height) * 4)
        return 0;
    GLint largest = 0;
    glGetIntegerv (GL_MAX_TEXTURE_SIZE, &largest);
    if (picture.width > largest || picture.height > largest)
        return 0;

    const std::uint8_t* pixels = picture.rgba.data();
    std::vector<std::uint8_t> premultiplied;
    if (premultiply)
    {
        // Works on a copy, as the picture is const. Premultiplying comes before the mipmaps so
        // that the colour hidden in transparent texels does not bleed into the smaller levels.
        premultiplied = picture.rgba;
        for (size_t i = 0; i + 3 < premultiplied.size(); i += 4)
        {
            // Adding 127 before dividing by 255 rounds to nearest: 200 at alpha 128 gives (25600 +
            // 127) / 255 = 100. Alpha 255 leaves a colour unchanged and alpha 0 turns it to 0.
            const unsigned a = premultiplied[i + 3];
            for (size_t c = 0; c < 3; ++c)
                premultiplied[i + c] = static_cast<std::uint8_t> ((premultiplied[i + c] * a + 127u) / 255u);
        }
        pixels = premultiplied.data();
    }

    GLuint texture = 0;
    glGenTextures (1, &texture);
    glBindTexture (GL_TEXTURE_2D, texture);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (mipmaps)
        glGenerateMipmap (GL_TEXTURE_2D);
    // A mipmap filter on a texture without its smaller levels makes the texture incomplete, so the
    // filter follows the mipmaps flag.
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture (GL_TEXTURE_2D, 0);
    return texture;
}

// Points the jelly attributes of the bound vertex array at buffer, one record an instance.
// attribDivisor must already be set, which initGl does before it calls buildGl.
void UnderwaterGl::bindInstances (std::uint32_t buffer)
{
    struct Field
    {
        GLuint location;
        GLint size;
        size_t offset;
    };
    // The 64-byte jelly record.
    constexpr Field fields[] = { { 0, 3, 0 }, { 6, 1, 12 }, { 2, 3, 16 }, { 7, 1, 28 },
                                 { 8, 3, 32 }, { 9, 1, 44 }, { 10, 3, 48 }, { 11, 1, 60 } };
    // The fields are packed without gaps, each group of three floats followed by a single one. The
    // last starts at byte 60 and ends at 64, the stride used below.
    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    for (const auto& f : fields)
    {
        floatAttribute (f.location, f.size, 64, f.offset);
        attribDivisor (f.location, 1);
    }
}

// Points the cell attribute of the bound vertex array at cell number start, so an instanced draw
// begins there. A cell is two 32-bit integers, 8 bytes, so start 5 gives offset 40; a negative
// start counts as 0.
void UnderwaterGl::bindCells (std::int32_t start)
{
    glBindBuffer (GL_ARRAY_BUFFER, cellBuffer);
    glEnableVertexAttribArray (cellLocation);
    glVertexAttribIPointer (cellLocation, 2, GL_INT, 0, byteOffset (static_cast<size_t> (std::max (start, 0)) * 8));
    attribDivisor (cellLocation, 1);
}

// Prepares the world, picks the instancing call and then builds the GL objects. A false return
// leaves the reason in errorText. The world is prepared before the context is checked, so that
// part is done even when no context is current.
bool UnderwaterGl::initGl()
{
    // Settling and pitching belong to the first build only; a world that is already built keeps
    // its own state when a new context comes up.
    if (! world.built)
    {
        world.build();
        world.settle();
        world.setPitchOffset (pitchOffset);
    }
    errorText.clear();
    if (juce::OpenGLContext::getCurrentContext() == nullptr)
    {
        errorText = "no GL context was current to build it in";
        return false;
    }
    world.build();

    // Instanced arrays are core only from OpenGL 3.3; a 3.2 context may offer them as an extension.
    GLint major = 0, minor = 0;
    // A context older than 3.0 does not know these two queries: the values stay 0, the version
    // test below fails, and the errors raised are drained.
    glGetIntegerv (GL_MAJOR_VERSION, &major);
    glGetIntegerv (GL_MINOR_VERSION, &minor);
    drainErrors();
    // A loaded function pointer alone does not prove that the context supports the call, so each
    // is paired with a version or extension test. Version 3.3 or 4.1 takes the core call; 3.2
    // needs the extension.
    attribDivisor = nullptr;
    if ((major > 3 || (major == 3 && minor >= 3)) && glVertexAttribDivisor != nullptr)
        attribDivisor = glVertexAttribDivisor;
    else if (glVertexAttribDivisorARB != nullptr && hasExtension ("GL_ARB_instanced_arrays"))
        attribDivisor = glVertexAttribDivisorARB;
    if (attribDivisor == nullptr)
    {
        errorText = "this GL draws no instanced arrays";
        return false;
    }

    // A failed build is released at once, while the context is still current, so no half-made set
    // of names stays behind. The reason is carried across the release.
    if (! buildGl())
    {
        const auto reason = errorText;
        release();
        errorText = reason;
        return false;
    }
    return true;
}

// One row ties a program's slot to its sources. The slot is a pointer to member, so buildGl and
// release() walk the same table, and a program added there is both built and deleted.
struct UnderwaterGl::ProgramRow
{
    std::uint32_t Programs::*slot;
    const char* name;
    const char* vertex;
    const char* fragment;
    const char* snippet; // nullptr: no snippets
};

std::span<const UnderwaterGl::ProgramRow> UnderwaterGl::programRows() noexcept
{
    // Static storage keeps the rows alive behind the returned span. Some rows share sources: glow
    // uses the sprite vertex stage, and the three panel programs are one fragment source under
    // different defines.
    static constexpr ProgramRow rows[] = {
        { &Programs::floor, "floor", "floor.vert", "floor.frag", nullptr },
        { &Programs::rock, "rock", "rock.vert", "rock.frag", nullptr },
        { &Programs::worm, "worm", "worm.vert", "worm.frag", nullptr },
        { &Programs::flora, "flora", "flora.vert", "flora.frag", nullptr },
        { &Programs::bell, "bell", "bell.vert", "bell.frag", nullptr },
        { &Programs::tendril, "tendril", "tendril.vert", "tendril.frag", nullptr },
        { &Programs::particle, "particle", "particle.vert", "particle.frag", nullptr },
        { &Programs::water, "water", "water.vert", "water.frag", nullptr },
        { &Programs::post, "post", "post.vert", "post.frag", nullptr },
        { &Programs::sprite, "sprite", "sprite.vert", "sprite.frag", nullptr },
        { &Programs::glow, "glow", "sprite.vert", "glow.frag", nullptr },
        { &Programs::panel, "panel", "post.vert", "panel.frag", "" },
        { &Programs::panelOver, "panel over the view", "post.vert", "panel.frag", "#define OVER 1\n" },
        { &Programs::panelFlat, "flat panel over the view", "post.vert", "panel.frag", "#define OVER 1\n#define FLAT 1\n" },
        { &Programs::cover, "cover", "cover.vert", "cover.frag", nullptr },
    };
    return rows;
}

// Creates all the GL objects in the bound context and overwrites the stored names without deleting
// them, so it expects a released state. Only a program that does not build makes it return false;
// missing pictures or timer queries merely leave their parts at 0.
bool UnderwaterGl::buildGl()
{
    using shaders::Written;
    for (const auto& row : programRows())
    {
        std::vector<Written> snippets;
        // An empty snippet is still passed under the name "panel", unlike a null one, which passes
        // nothing.
        if (row.snippet != nullptr)
            snippets.push_back ({ "panel", row.snippet });
        if (! program (programs.*row.slot, std::string ("underwater/") + row.vertex, std::string ("underwater/") + row.fragment,
                       row.name, snippets))
            return false;
    }

    // The world's maps.
    glGenTextures (1, &textures.height);
    glBindTexture (GL_TEXTURE_2D, textures.height);
    // GL takes 256 * 256 * 4 = 262,144 floats from this pointer without checking the vector's
    // size. There are no mipmaps, so the minifying filter must be changed from GL's default, which
    // needs them.
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 256, 0, GL_RGBA, GL_FLOAT, world.heightMap.data());
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    for (auto [name, bytes] : { std::pair { &textures.detail, &world.detailMap }, std::pair { &textures.caustic, &world.causticMap } })
    {
        glGenTextures (1, name);
        glBindTexture (GL_TEXTURE_2D, *name);
        glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes->data());
        glGenerateMipmap (GL_TEXTURE_2D);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    glBindTexture (GL_TEXTURE_2D, 0);

    // The panel: the dashboard and the sea picture, or neither.
    mask = {};
    if (dashboardPicture && seaPicture)
    {
        const auto dashboard = dashboardPicture();
        textures.dashboard = upload (dashboard, false, false);
        textures.sea = upload (seaPicture(), false, false);
        // The two textures stand or fall together: if one upload fails the other is deleted too,
        // and the mask stays empty. deleteTexture accepts the one that is already 0.
        if (textures.dashboard == 0 || textures.sea == 0)
        {
            deleteTexture (textures.dashboard);
            deleteTexture (textures.sea);
        }
        else if (dashboard.width > 0 && dashboard.height > 0
                 && dashboard.rgba.size() == static_cast<size_t> (dashboard.width) * static_cast<size_t> (dashboard.height) * 4)
        {
            // The first 8 has to agree with the cover below, which places block c at pixel 8 * c.
            mask = UnderwaterWorld::PanelMask::of (dashboard.rgba.data(), dashboard.width, dashboard.height, 8, 24, 1);
        }
    }

    // The mask texture: red where a block is solid panel, green where it is clear glass.
    {
        // At least one texel is made even without a panel, so there is a valid texture to bind;
        // its zeros mean neither solid nor clear.
        const int columns = std::max (mask.columns, 1), maskRows = std::max (mask.rows, 1);
        std::vector<std::uint8_t> texels (static_cast<size_t> (columns) * static_cast<size_t> (maskRows) * 2, 0);
        for (size_t b = 0; b < mask.cells.size() && b * 2 + 1 < texels.size(); ++b)
        {
            // A cell of 1 becomes (255, 0), a cell of 2 becomes (0, 255) and other values (0, 0).
            texels[b * 2] = mask.cells[b] == 1 ? 255 : 0;
            texels[b * 2 + 1] = mask.cells[b] == 2 ? 255 : 0;
        }
        glGenTextures (1, &textures.mask);
        glBindTexture (GL_TEXTURE_2D, textures.mask);
        // Two bytes a texel make rows that need not be a multiple of 4: 3 columns take 6 bytes,
        // and GL's default alignment would step 8.
        glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RG8, columns, maskRows, 0, GL_RG, GL_UNSIGNED_BYTE, texels.data());
        // Nearest filtering keeps each block's value whole; linear filtering would blend solid and
        // clear at their border.
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture (GL_TEXTURE_2D, 0);
    }

    // The cover: two triangles for every maximal run of solid blocks in a block row.
    {
        std::vector<float> rectangles;
        // Both are divisors below, but only inside loops over the mask's rows, so a mask with no
        // rows never divides by them.
        const double W = mask.width, H = mask.height;
        const auto blockAt = [&] (int r, int c) { return mask.cells[static_cast<size_t> (r * mask.columns + c)]; };
        for (int r = 0; r < mask.rows; ++r)
            for (int j = 0; j < mask.columns;)
            {
                if (blockAt (r, j) != 1)
                {
                    ++j;
                    continue;
                }
                // k ends one past the run, and the outer loop resumes there, so no block is
                // covered twice.
                int k = j;
                while (k < mask.columns && blockAt (r, k) == 1)
                    ++k;
                // Block edges become clip coordinates. With W = 800, blocks 10 to 14 give x0 = 2 *
                // 80 / 800 - 1 = -0.8 and x1 = 2 * 120 / 800 - 1 = -0.7. The min cuts a last block
                // that overhangs the picture, so it ends at exactly 1.
                const auto x0 = static_cast<float> (2.0 * std::min (8.0 * j, W) / W - 1.0);
                const auto x1 = static_cast<float> (2.0 * std::min (8.0 * k, W) / W - 1.0);
                // Rows count down from the top while clip y points up, hence the flip: row 0
                // starts at y = 1.
                const auto y0 = static_cast<float> (1.0 - 2.0 * std::min (8.0 * r, H) / H);
                const auto y1 = static_cast<float> (1.0 - 2.0 * std::min (8.0 * r + 8.0, H) / H);
                for (float v : { x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1 })
                    rectangles.push_back (v);
                j = k;
            }
        // Two floats a vertex, so each run adds 6. With no solid block the count is 0 and neither
        // array nor buffer is made.
        cover.count = static_cast<std::int32_t> (rectangles.size() / 2);
        if (cover.count > 0)
        {
            glGenVertexArrays (1, &cover.array);
            glBindVertexArray (cover.array);
            cover.buffer = staticBuffer (GL_ARRAY_BUFFER, rectangles);
            floatAttribute (0, 2, 0, 0);
            glBindVertexArray (0);
            glBindBuffer (GL_ARRAY_BUFFER, 0);
        }

        // The top of the band of fully covered rows at the bottom of the picture.
        coveredBelowY = -1.0;
        // Climbs from the last row while every block is solid, so u ends as the first row of the
        // band. With H = 800, 100 rows and the last 10 full, u is 90 and the top is 1 - 2 * 720 /
        // 800 = -0.8. With no such band the value stays -1, the bottom edge.
        int u = mask.rows;
        while (u > 0 && mask.columns > 0)
        {
            bool full = true;
            for (int c = 0; c < mask.columns && full; ++c)
                full = blockAt (u - 1, c) == 1;
            if (! full)
                break;
            --u;
        }
        if (u < mask.rows)
            coveredBelowY = 1.0 - 2.0 * std::min (8.0 * u, H) / H;
    }

    // The atlas is loaded only when there are lamps and a positive scale to draw them with;
    // otherwise its name stays 0.
    if (atlasPicture && sprites.pxPerMetre > 0.0 && ! sprites.lamps.empty())
        textures.atlas = upload (atlasPicture(), true, true);

    // The floor grid and its fine and coarse index lists.
    {
        // Vertex (i, j) lies at index 161 * j + i. The index lists below have 161 written into
        // them, so floorGridSide has to be 161, one more than the 160 cells a side.
        std::vector<float> grid;
        grid.reserve (floorGridSide * floorGridSide * 2);
        for (int j = 0; j < floorGridSide; ++j)
            for (int i = 0; i < floorGridSide; ++i)
            {
                grid.push_back (static_cast<float> (i));
                grid.push_back (static_cast<float> (j));
            }
        std::vector<std::uint32_t> fine, coarse;
        fine.reserve (fineIndexCount);
        coarse.reserve (coarseIndexCount);
        for (std::uint32_t j = 0; j < 160; ++j)
            for (std::uint32_t i = 0; i < 160; ++i)
            {
                // b is the cell's first corner, b + 1 the next in its row, and b + 161 and b + 162
                // the same pair one row on. Cell (0, 1) has b = 161 and gives 161, 162, 323 and
                // 161, 323, 322.
                const std::uint32_t b = 161 * j + i;
                for (std::uint32_t v : { b, b + 1, b + 162, b, b + 162, b + 161 })
                    fine.push_back (v);
            }
        for (std::uint32_t J = 0; J < 80; ++J)
            for (std::uint32_t I = 0; I < 80; ++I)
            {
                // Takes every second vertex of the same grid: 322 is two rows and 2 is two
                // columns. Cell (1, 1) has b = 324 and gives 324, 326, 648 and 324, 648, 646.
                const std::uint32_t b = 322 * J + 2 * I;
                for (std::uint32_t v : { b, b + 2, b + 324, b, b + 324, b + 322 })
                    coarse.push_back (v);
            }

        // Both floor arrays read this one buffer. Its name is kept in floorGrid alone, so
        // release() deletes it once.
        floorGrid.buffer = staticBuffer (GL_ARRAY_BUFFER, grid);
        for (auto [geometry, indices] : { std::pair { &fineFloor, &fine }, std::pair { &coarseFloor, &coarse } })
        {
            glGenVertexArrays (1, &geometry->array);
            glBindVertexArray (geometry->array);
            glBindBuffer (GL_ARRAY_BUFFER, floorGrid.buffer);
            floatAttribute (0, 2, 0, 0);
            geometry->indices = staticBuffer (GL_ELEMENT_ARRAY_BUFFER, *indices);
            geometry->count = static_cast<std::int32_t> (indices->size());
            // The index buffer binding belongs to the vertex array, so the array is unbound first;
            // clearing the index binding while it is bound would strip the array of its indices.
            glBindVertexArray (0);
        }
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    // The cell list and its buffer, at the capacity of all eight windows.
    cellList.reserve (static_cast<size_t> (cellCapacity) * 2);
    // Made before the rock, worm and flora arrays, whose bindCells calls record this buffer. Only
    // storage is set aside here, 8 bytes a cell.
    glGenBuffers (1, &cellBuffer);
    glBindBuffer (GL_ARRAY_BUFFER, cellBuffer);
    glBufferData (GL_ARRAY_BUFFER, cellCapacity * 8, nullptr, GL_DYNAMIC_DRAW);

    // Rocks: two 240-vertex boulders, told apart by vertex index / 240.
    {
        // Six floats a vertex, position then normal, drawn without indices. The first mesh must
        // keep exactly 240 vertices for the division by 240 to tell the two apart.
        auto vertices = UnderwaterWorld::icosphere (77);
        const auto second = UnderwaterWorld::icosphere (78);
        vertices.insert (vertices.end(), second.begin(), second.end());
        glGenVertexArrays (1, &rocks.array);
        glBindVertexArray (rocks.array);
        rocks.buffer = staticBuffer (GL_ARRAY_BUFFER, vertices);
        floatAttribute (0, 3, 24, 0);
        floatAttribute (1, 3, 24, 12);
        bindCells (0);
        rocks.count = static_cast<std::int32_t> (vertices.size() / 6);
        glBindVertexArray (0);
    }

    // Worms.
    {
        const auto tube = UnderwaterWorld::tubeMesh (6, 9);
        glGenVertexArrays (1, &worms.array);
        glBindVertexArray (worms.array);
        worms.buffer = staticBuffer (GL_ARRAY_BUFFER, tube.vertices);
        floatAttribute (0, 3, 0, 0);
        bindCells (0);
        worms.indices = staticBuffer (GL_ELEMENT_ARRAY_BUFFER, tube.indices);
        worms.count = static_cast<std::int32_t> (tube.indices.size());
        glBindVertexArray (0);
    }

    // Flora, kinds 0 to 4.
    {
        const auto meshes = UnderwaterWorld::floraMeshes();
        for (int k = 0; k < 5; ++k)
        {
            // Twelve floats, 48 bytes, a vertex: position, normal, colour, texture coordinates and
            // a flag, at the locations given in the attribute table.
            const auto& mesh = meshes[k];
            auto& g = flora[static_cast<size_t> (k)];
            glGenVertexArrays (1, &g.array);
            glBindVertexArray (g.array);
            g.buffer = staticBuffer (GL_ARRAY_BUFFER, mesh.vertices);
            floatAttribute (0, 3, 48, 0);
            floatAttribute (1, 3, 48, 12);
            floatAttribute (2, 3, 48, 24);
            floatAttribute (3, 2, 48, 36);
            floatAttribute (4, 1, 48, 44);
            bindCells (0);
            g.indices = staticBuffer (GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
            g.count = static_cast<std::int32_t> (mesh.indices.size());
            glBindVertexArray (0);
        }
    }

    // The jelly records and the two jelly meshes over them.
    jellyStaging.assign (static_cast<size_t> (UnderwaterWorld::jellyCount) * jellyFloats, 0.0f);
    glGenBuffers (1, &jellyBuffer);
    glBindBuffer (GL_ARRAY_BUFFER, jellyBuffer);
    // Storage only, sized from jellyStaging. The buffer must exist before the two bindInstances
    // calls below record it in their arrays.
    glBufferData (GL_ARRAY_BUFFER, static_cast<GLsizeiptr> (jellyStaging.size() * sizeof (float)), nullptr, GL_DYNAMIC_DRAW);
    {
        const auto bell = UnderwaterWorld::bellMesh (28, 12);
        glGenVertexArrays (1, &bells.array);
        glBindVertexArray (bells.array);
        bells.buffer = staticBuffer (GL_ARRAY_BUFFER, bell.vertices);
        // The mesh gives only location 3, which advances by vertex; location 0 is taken by the
        // instance's position. The tendrils do the same with location 5.
        floatAttribute (3, 2, 0, 0);
        bindInstances (jellyBuffer);
        bells.indices = staticBuffer (GL_ELEMENT_ARRAY_BUFFER, bell.indices);
        bells.count = static_cast<std::int32_t> (bell.indices.size());
        glBindVertexArray (0);

        const auto tendril = UnderwaterWorld::tendrilMesh (10, 14);
        glGenVertexArrays (1, &tendrils.array);
        glBindVertexArray (tendrils.array);
        tendrils.buffer = staticBuffer (GL_ARRAY_BUFFER, tendril.vertices);
        floatAttribute (5, 3, 0, 0);
        bindInstances (jellyBuffer);
        tendrils.indices = staticBuffer (GL_ELEMENT_ARRAY_BUFFER, tendril.indices);
        tendrils.count = static_cast<std::int32_t> (tendril.indices.size());
        glBindVertexArray (0);
    }

    // The attributeless passes read one zero a vertex at location 0.
    {
        glGenVertexArrays (1, &empty.array);
        glBindVertexArray (empty.array);
        // A draw through this array can use at most 65,536 vertices, the number of zeros here.
        empty.buffer = staticBuffer (GL_ARRAY_BUFFER, std::vector<float> (65536, 0.0f));
        floatAttribute (0, 1, 0, 0);
        glBindVertexArray (0);
    }
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);

    const auto range = world.floorRange();
    floorLowest = range.lowest;
    floorHighest = range.highest;
    multiDraw = glMultiDrawElements != nullptr;

    // Clears old errors so that the check after the trial query judges that query alone. Timer
    // queries are optional, and a failed trial only switches them off.
    drainErrors();
    timerQueriesWork = false;
    if (glGenQueries != nullptr && glGetQueryObjectui64v != nullptr)
    {
        glGenQueries (4, queries.data());
        glBeginQuery (GL_TIME_ELAPSED, queries[0]);
        glEndQuery (GL_TIME_ELAPSED);
        if (glGetError() == GL_NO_ERROR)
        {
            timerQueriesWork = true;
            GLuint64 discarded = 0;
            // Asking for the result waits until it is ready, so the trial query is finished and
            // free for reuse.
            glGetQueryObjectui64v (queries[0], GL_QUERY_RESULT, &discarded);
        }
        else
        {
            // Zeroed names also tell release() that there are no queries to delete.
            glDeleteQueries (4, queries.data());
            queries.fill (0);
        }
    }
    queryHead = queriesPending = 0;
    drainErrors();
    return true;
}

void UnderwaterGl::releaseGl() { release(); }

// Puts the object back to its state before buildGl, leaving the world alone. Names are zeroed
// whether or not they could be deleted, so it can be called again, and after a build that stopped
// half way.
void UnderwaterGl::release()
{
    // Only a current context can delete; without one the names are dropped with their context.
    const bool current = juce::OpenGLContext::getCurrentContext() != nullptr;
    // Fine and coarse floor have no vertex buffer name of their own, and the delete helpers pass
    // over the zero.
    const auto dropGeometry = [current] (Geometry& g) {
        if (current)
        {
            deleteBuffer (g.buffer);
            deleteBuffer (g.indices);
            deleteArray (g.array);
        }
        g.buffer = g.indices = g.array = 0;
    };
    for (auto* g : { &floorGrid, &fineFloor, &coarseFloor, &rocks, &worms, &bells, &tendrils, &empty, &cover })
        dropGeometry (*g);
    for (auto& g : flora)
    {
        dropGeometry (g);
        g.count = 0;
    }
    cover.count = 0;
    for (auto* name : { &jellyBuffer, &cellBuffer })
    {
        if (current)
            deleteBuffer (*name);
        *name = 0;
    }

    // These lists describe what the old buffers held. Kept, they would claim contents that the
    // buffers of a new context do not have.
    for (auto& w : windows)
        w = {};
    cellList.clear();
    slices = {};
    jellyCount = 0;
    fineRuns.clear();
    coarseRuns.clear();
    runOffsets.clear();
    coveredBelowY = -1.0;

    for (auto* name : { &textures.height, &textures.detail, &textures.caustic, &textures.dashboard, &textures.sea, &textures.atlas,
                        &textures.mask, &scene.colour, &scene.depth, &post.colour })
    {
        if (current)
            deleteTexture (*name);
        *name = 0;
    }
    // This one is a renderbuffer, not a texture, so it cannot go through the list above.
    if (current && resolveColour != 0)
        glDeleteRenderbuffers (1, &resolveColour);
    resolveColour = 0;
    for (auto* name : { &scene.framebuffer, &post.framebuffer, &resolveFramebuffer })
    {
        if (current)
            deleteFramebuffer (*name);
        *name = 0;
    }
    // The sizes go with the targets, so no old size can pass for that of a target that is gone.
    sceneSize = resolveSize = postSize = {};

    mask = {};
    // Easing starts afresh with the next context instead of going on from a clock reading taken
    // under the old one.
    belowEase = footEase = 0.0;
    rung = 0;
    easingStarted = false;
    easingClock = -1.0;

    // The four queries are made and deleted together, so the first name answers for all of them.
    if (current && queries[0] != 0)
        glDeleteQueries (4, queries.data());
    queries.fill (0);
    timerQueriesWork = false;
    queryHead = queriesPending = 0;
    queryBegun = false;

    // Walks the table buildGl used. Slots that a stopped build never reached are 0 and are passed
    // over.
    for (const auto& row : programRows())
    {
        auto& slot = programs.*row.slot;
        if (current && slot != 0)
            glDeleteProgram (slot);
        slot = 0;
    }
}
} // namespace zephyramp::underwater
