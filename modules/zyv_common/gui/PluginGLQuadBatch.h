#pragma once

#include <juce_opengl/juce_opengl.h>

#include <cstdint>
#include <optional>
#include <vector>

/**
    The one geometry container of an OpenGL render loop: passes and renderers
    append rectangles in render-target pixels (origin bottom left), and one draw
    uploads what was collected and draws it as indexed triangles with the
    attribute set of the current program. The buffer objects only grow, so a
    steady frame allocates no GPU memory.
*/
class PluginGLQuadBatch
{
public:
    /** One vertex: 15 floats, 60 bytes; the offsets are the attribute offsets of a draw. */
    struct Vertex
    {
        float position[2];   ///< clip space
        float colour[4];     ///< r, g, b, a in 0..1
        float texcoord[2];   ///< u, v
        float rect[4];       ///< left, bottom, right, top in target pixels
        float textureRow;    ///< raster buffer row
        float bucketCount;   ///< buckets of the row
        float bucketOffset;  ///< fraction of the data rectangle the buckets are shifted by
    };

    static_assert (sizeof (Vertex) == 60, "the vertex layout is part of the shader interface");

    /** The attribute locations of a program; -1 for one that the program does not use. */
    struct Attributes
    {
        GLint position = -1, colorAttr = -1, texcoord = -1, rect = -1, textureRow = -1, bucketCount = -1,
              bucketOffset = -1;
    };

    /** Empties the batch, keeping its storage; with fullFrameQuad it then holds one white quad over the frame. */
    void reset (bool fullFrameQuad);

    /** Appends one vertex at pixel (x, y); without a rectangle the rect attribute is (1, 1, 1, 1). */
    void addVertex (std::uint32_t argb, const std::optional<juce::Rectangle<float>>& rectangle, int textureRow, float x,
                    float y, float u, float v, float bucketCount, float bucketOffset);

    /** Appends a rectangle (x, y, w, h in pixels, bottom-left origin) as two triangles; u runs from 1 at left to 0. */
    void addQuad (float x, float y, float w, float h, std::uint32_t argb, int textureRow, float bucketCount,
                  float bucketOffset);

    /** Uploads and draws what was collected; nothing at all when the batch is empty. */
    void draw (GLuint vertexBuffer, GLuint indexBuffer, std::int64_t& vertexCapacity, std::int64_t& indexCapacity,
               const Attributes& attributes);

    /** The render target size that pixel positions are mapped against. */
    void setTargetSize (int newWidth, int newHeight) noexcept
    {
        width = newWidth;
        height = newHeight;
    }

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    const std::vector<Vertex>& getVertices() const noexcept { return vertices; }
    const std::vector<std::uint32_t>& getIndices() const noexcept { return indices; }

    /** Names owned by the render loop that holds this batch; 0 when none. */
    GLuint vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
    /** Bytes currently allocated in the two buffer objects. */
    std::int64_t vertexCapacity = 0, indexCapacity = 0;

private:
    int width = 1, height = 1;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
};
