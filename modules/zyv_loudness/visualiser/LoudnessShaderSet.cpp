/*
 * Turns a set of shader texts into linked OpenGL programs and records where each one keeps its
 * uniforms and attributes. load picks each text out of a parsed object and hands it, with the one
 * shared vertex text, to buildSlot, which compiles, links and looks up the locations. A failure
 * stays in its slot as an error message, and the other slots are still built. load and release
 * both work on OpenGL objects, so the context must be current for them.
 */
#include "zyv_loudness/visualiser/LoudnessShaderSet.h"

using namespace juce::gl;

LoudnessShaderUniforms LoudnessShaderUniforms::lookUp (GLuint id)
{
    LoudnessShaderUniforms u;

    // Program 0 is no program, and querying it would raise an OpenGL error; the defaults of -1 are
    // returned instead.
    if (id == 0)
        return u;

    const auto find = [id] (const char* name) { return glGetUniformLocation (id, name); };
    u.resolution = find ("resolution");
    u.hud = find ("hud");
    u.center = find ("center");
    u.rectOverscan = find ("rectOverscan");
    u.rectInner = find ("rectInner");
    u.rectOuter = find ("rectOuter");
    u.background = find ("background");
    u.foreground = find ("foreground");
    u.sourceTexture = find ("sourceTexture");
    u.panelTexture = find ("panelTexture");
    u.meterTexture = find ("meterTexture");
    u.themeParam = find ("themeParam");
    u.mousePos = find ("mousePos");
    u.bandBounds = find ("bandBounds");
    u.bandColor = find ("bandColor");
    u.traceParam = find ("traceParam");
    u.deltaFieldWeight = find ("deltaFieldWeight");
    u.deltaFieldParam = find ("deltaFieldParam");
    u.shaderParam = find ("shaderParam");
    u.panelParam = find ("panelParam");
    return u;
}

namespace
{
// Unlike a uniform location, an attribute location of -1 is not ignored by OpenGL when used as an
// index, so it has to be tested before use.
LoudnessShaderAttributes lookUpAttributes (GLuint id)
{
    LoudnessShaderAttributes a;

    if (id == 0)
        return a;

    const auto find = [id] (const char* name) { return glGetAttribLocation (id, name); };
    a.position = find ("position");
    a.colorAttr = find ("colorAttr");
    a.texcoord = find ("texcoord");
    a.rect = find ("rect");
    a.textureRow = find ("textureRow");
    a.bucketCount = find ("bucketCount");
    a.bucketOffset = find ("bucketOffset");
    return a;
}

// A negative index means the value itself is the text; otherwise it picks an array entry. A wrong
// type, a missing entry or an index past the end gives an empty string, which buildSlot reports as
// missing text.
juce::String textAt (const juce::var& value, int index)
{
    if (index < 0)
        return value.isString() ? value.toString() : juce::String();

    if (! value.isArray() || index >= value.size())
        return {};

    const auto& entry = value[index];
    return entry.isString() ? entry.toString() : juce::String();
}

void buildSlot (LoudnessShaderProgramSlot& slot, const juce::OpenGLContext& context, const juce::String& vertexText,
                const juce::String& fragmentText, int glVersionTimesTen)
{
    // The old program goes first, so a failed rebuild leaves the slot empty rather than holding an
    // outdated program.
    slot.program.reset();
    slot.error.clear();

    auto program = std::make_unique<juce::OpenGLShaderProgram> (context);
    // The version is times ten: 32 for OpenGL 3.2 is translated, 21 for 2.1 is compiled as
    // written.
    const bool translate = glVersionTimesTen >= 30;
    const auto vertex = translate ? juce::OpenGLHelpers::translateVertexShaderToV3 (vertexText) : vertexText;
    const auto fragment = translate ? juce::OpenGLHelpers::translateFragmentShaderToV3 (fragmentText) : fragmentText;

    // An empty text never compiles; keep the driver out of it.
    const bool built = vertexText.isNotEmpty() && fragmentText.isNotEmpty() && program->addVertexShader (vertex)
                       && program->addFragmentShader (fragment) && program->link();

    if (built)
        slot.program = std::move (program);
    else
        slot.error = fragmentText.isEmpty() || vertexText.isEmpty() ? juce::String ("missing shader text")
                                                                    : program->getLastError();

    // A failed build gives id 0, and both lookups then reset the slot's locations to -1.
    const auto id = slot.program != nullptr ? slot.program->getProgramID() : 0u;
    slot.attributes = lookUpAttributes (id);
    slot.uniforms = LoudnessShaderUniforms::lookUp (id);
}
} // namespace

void LoudnessShaderSet::load (const juce::OpenGLContext& context, const juce::var& shaders, int glVersionTimesTen)
{
    // Every program uses this vertex text, so if it is missing or fails to compile, all the slots
    // end up empty, not just one.
    const auto vertexText = textAt (shaders.getProperty ("vertexShader", {}), -1);
    const auto deltaTexts = shaders.getProperty ("deltaShaders", {});
    const auto rasterTexts = shaders.getProperty ("rasterShaders", {});

    for (int i = 0; i < numDeltaPrograms; ++i)
        buildSlot (slots[static_cast<size_t> (deltaProgram + i)], context, vertexText, textAt (deltaTexts, i), glVersionTimesTen);

    // Raster text i goes to slot 11 + i, so the four fill 11 to 14, after the deltas in 0 to 5 and
    // the single programs in 6 to 10.
    for (int i = 0; i < numRasterPrograms; ++i)
        buildSlot (slots[static_cast<size_t> (rasterProgram + i)], context, vertexText, textAt (rasterTexts, i), glVersionTimesTen);

    const std::pair<int, const char*> singles[] { { noDeltaProgram, "nodeltaShader" },
                                                  { nullProgram, "nullShader" },
                                                  { thresholdProgram, "thresholdShader" },
                                                  { overlayProgram, "overlayShader" },
                                                  { panelProgram, "panelShader" } };

    for (const auto& [index, key] : singles)
        buildSlot (slots[static_cast<size_t> (index)], context, vertexText, textAt (shaders.getProperty (key, {}), -1),
                   glVersionTimesTen);
}

void LoudnessShaderSet::release()
{
    // Locations mean nothing without their program, so they return to -1 before the programs are
    // deleted. The error texts stay until the next load.
    for (auto& slot : slots)
        slot.attributes = {};

    for (auto& slot : slots)
        slot.uniforms = {};

    for (auto& slot : slots)
        slot.program.reset();
}

int LoudnessShaderSet::getNumLinked() const noexcept
{
    int n = 0;

    for (const auto& slot : slots)
        n += slot.isEmpty() ? 0 : 1;

    return n;
}
