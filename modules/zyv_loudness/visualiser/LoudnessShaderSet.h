#pragma once

#include "zyv_common/gui/PluginGLQuadBatch.h"

#include <array>
#include <memory>

/** The uniform locations of one program; -1 for a uniform the program does not use. */
struct LoudnessShaderUniforms
{
    GLint resolution = -1, hud = -1, center = -1, rectOverscan = -1, rectInner = -1, rectOuter = -1, background = -1,
          foreground = -1, sourceTexture = -1, panelTexture = -1, meterTexture = -1, themeParam = -1, mousePos = -1,
          bandBounds = -1, bandColor = -1, traceParam = -1, deltaFieldWeight = -1, deltaFieldParam = -1, shaderParam = -1,
          panelParam = -1;

    /** Looks every location up in a linked program; all -1 for none. */
    static LoudnessShaderUniforms lookUp (GLuint programId);
};

/** The attribute locations of one program; -1 for an attribute it does not use. */
using LoudnessShaderAttributes = PluginGLQuadBatch::Attributes;

/** One built program with its uniform and attribute sets; empty when its texts did not compile or link. */
struct LoudnessShaderProgramSlot
{
    std::unique_ptr<juce::OpenGLShaderProgram> program;
    LoudnessShaderUniforms uniforms;
    LoudnessShaderAttributes attributes;
    juce::String error; ///< the compiler's or linker's message when the slot stayed empty

    bool isEmpty() const noexcept { return program == nullptr; }
};

/** The fifteen programs, by index: delta 0-5, no-delta, null, threshold, overlay, panel, raster 0-3. */
struct LoudnessShaderSet
{
    enum Index : int
    {
        deltaProgram = 0,
        numDeltaPrograms = 6,
        noDeltaProgram = 6,
        nullProgram = 7,
        thresholdProgram = 8,
        overlayProgram = 9,
        panelProgram = 10,
        rasterProgram = 11,
        numRasterPrograms = 4,
        numPrograms = 15
    };

    std::array<LoudnessShaderProgramSlot, numPrograms> slots;

    /**
        Builds every slot from a "shaders" object in the order delta, raster, then
        no-delta, null, threshold, overlay, panel. Texts are translated for 3.0 and
        above. A missing or failing text leaves only its own slot empty.
    */
    void load (const juce::OpenGLContext& context, const juce::var& shaders, int glVersionTimesTen);

    /** Destroys attribute sets, uniform sets and programs (the context must be current). */
    void release();

    /** Slots that hold a program. */
    int getNumLinked() const noexcept;
};
