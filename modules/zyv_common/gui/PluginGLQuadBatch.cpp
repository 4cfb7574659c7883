/*
 * Collects rectangles as vertices and indices in memory and sends them to OpenGL in a single
 * indexed draw. The working order is reset, then addQuad or addVertex, then draw. addVertex
 * converts pixels to clip space immediately, so the target size has to be set before the quads
 * that depend on it. draw expects a current context with the program already in use, and it leaves
 * the collected data in place until the next reset.
 */
#include "zyv_common/gui/PluginGLQuadBatch.h"

#include <array>

using namespace juce::gl;

void PluginGLQuadBatch::reset (bool fullFrameQuad)
{
    vertices.clear();
    indices.clear();

    if (! fullFrameQuad)
        return;

    // These corners are already in clip space, so the quad covers the frame whatever target size
    // is set.
    static constexpr float corners[4][2] { { -1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f } };

    for (const auto& corner : corners)
    {
        // The braces zero the fields not set below, so this quad carries an all-zero rect, not the
        // ones that addVertex writes when it has no rectangle.
        Vertex v {};
        v.position[0] = corner[0];
        v.position[1] = corner[1];
        v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 1.0f;
        vertices.push_back (v);
    }

    indices.insert (indices.end(), { 0u, 1u, 2u, 0u, 2u, 3u });
}

void PluginGLQuadBatch::addVertex (std::uint32_t argb, const std::optional<juce::Rectangle<float>>& rectangle,
                                   int textureRow, float x, float y, float u, float v, float bucketCount,
                                   float bucketOffset)
{
    // A target that was never sized maps against one pixel rather than dividing by zero.
    const auto w = static_cast<float> (juce::jmax (1, width));
    const auto h = static_cast<float> (juce::jmax (1, height));

    Vertex vertex {};
    // Maps 0..w to -1..1: at a width of 200, x = 50 gives 50 / 200 * 2 - 1 = -0.5. y is not
    // flipped, which keeps the origin at the bottom left.
    vertex.position[0] = x / w * 2.0f - 1.0f;
    vertex.position[1] = y / h * 2.0f - 1.0f;
    // Unpacks alpha from the top byte: 0x80ff0000 becomes r 1, g 0, b 0, a about 0.502, with the
    // colour not multiplied by alpha.
    vertex.colour[0] = static_cast<float> ((argb >> 16) & 0xffu) / 255.0f;
    vertex.colour[1] = static_cast<float> ((argb >> 8) & 0xffu) / 255.0f;
    vertex.colour[2] = static_cast<float> (argb & 0xffu) / 255.0f;
    vertex.colour[3] = static_cast<float> ((argb >> 24) & 0xffu) / 255.0f;
    vertex.texcoord[0] = u;
    vertex.texcoord[1] = v;

    if (rectangle.has_value())
    {
        // Stored as the rectangle's x, y, x + w, y + h: left, bottom, right, top in target pixels.
        vertex.rect[0] = rectangle->getX();
        vertex.rect[1] = rectangle->getY();
        vertex.rect[2] = rectangle->getRight();
        vertex.rect[3] = rectangle->getBottom();
    }
    else
    {
        vertex.rect[0] = vertex.rect[1] = vertex.rect[2] = vertex.rect[3] = 1.0f;
    }

    vertex.textureRow = static_cast<float> (textureRow);
    vertex.bucketCount = bucketCount;
    vertex.bucketOffset = bucketOffset;
    vertices.push_back (vertex);
}

void PluginGLQuadBatch::addQuad (float x, float y, float w, float h, std::uint32_t argb, int textureRow,
                                 float bucketCount, float bucketOffset)
{
    // Indices count from the start of the batch, so n has to be taken before the vertices are
    // added: after one quad it is 4, giving triangles 4, 5, 6 and 4, 6, 7.
    const auto n = static_cast<std::uint32_t> (vertices.size());
    const juce::Rectangle<float> rectangle { x, y, w, h };

    // Corners run top left, top right, bottom right, bottom left, as in reset, so both kinds of
    // quad have the same winding.
    addVertex (argb, rectangle, textureRow, x, y + h, 1.0f, 1.0f, bucketCount, bucketOffset);
    addVertex (argb, rectangle, textureRow, x + w, y + h, 0.0f, 1.0f, bucketCount, bucketOffset);
    addVertex (argb, rectangle, textureRow, x + w, y, 0.0f, 0.0f, bucketCount, bucketOffset);
    addVertex (argb, rectangle, textureRow, x, y, 1.0f, 0.0f, bucketCount, bucketOffset);

    indices.insert (indices.end(), { n, n + 1, n + 2, n, n + 2, n + 3 });
}

void PluginGLQuadBatch::draw (GLuint vbo, GLuint ibo, std::int64_t& vertexBytesAllocated,
                              std::int64_t& indexBytesAllocated, const Attributes& attributes)
{
    if (vertices.empty())
        return;

    // Bound before the buffers, because a vertex array object records the index buffer binding and
    // the attribute pointers set below.
    if (vertexArray != 0)
        glBindVertexArray (vertexArray);

    glBindBuffer (GL_ARRAY_BUFFER, vbo);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, ibo);

    const auto upload = [] (GLenum target, const void* data, std::int64_t bytes, std::int64_t& capacity)
    {
        // glBufferSubData may not write past the allocated storage, so only a larger upload
        // reallocates. Ten quads need 40 * 60 = 2400 vertex bytes; eight quads later overwrite the
        // first 1920. Each counter must therefore describe the buffer bound to its target, and
        // start again at 0 for a new buffer.
        if (capacity < bytes)
        {
            glBufferData (target, static_cast<GLsizeiptr> (bytes), data, GL_DYNAMIC_DRAW);
            capacity = bytes;
        }
        else
        {
            glBufferSubData (target, 0, static_cast<GLsizeiptr> (bytes), data);
        }
    };

    upload (GL_ARRAY_BUFFER, vertices.data(), static_cast<std::int64_t> (vertices.size() * sizeof (Vertex)),
            vertexBytesAllocated);
    upload (GL_ELEMENT_ARRAY_BUFFER, indices.data(), static_cast<std::int64_t> (indices.size() * sizeof (std::uint32_t)),
            indexBytesAllocated);

    struct Layout
    {
        GLint location;
        GLint components;
        std::size_t offset;
    };

    // The component counts add up to the 15 floats of Vertex; a field added there needs a row here
    // to reach the shader.
    const std::array<Layout, 7> layout { { { attributes.position, 2, offsetof (Vertex, position) },
                                           { attributes.colorAttr, 4, offsetof (Vertex, colour) },
                                           { attributes.texcoord, 2, offsetof (Vertex, texcoord) },
                                           { attributes.rect, 4, offsetof (Vertex, rect) },
                                           { attributes.textureRow, 1, offsetof (Vertex, textureRow) },
                                           { attributes.bucketCount, 1, offsetof (Vertex, bucketCount) },
                                           { attributes.bucketOffset, 1, offsetof (Vertex, bucketOffset) } } };

    for (const auto& entry : layout)
    {
        // A location of -1 would turn into a huge unsigned index, which OpenGL rejects.
        if (entry.location < 0)
            continue;

        // With a vertex buffer bound, the pointer argument is read as a byte offset, such as 24
        // for texcoord after 8 bytes of position and 16 of colour.
        glVertexAttribPointer (static_cast<GLuint> (entry.location), entry.components, GL_FLOAT, GL_FALSE,
                               static_cast<GLsizei> (sizeof (Vertex)), reinterpret_cast<const void*> (entry.offset));
        glEnableVertexAttribArray (static_cast<GLuint> (entry.location));
    }

    // The null pointer means the start of the bound index buffer, and the index type has to match
    // the std::uint32_t storage.
    glDrawElements (GL_TRIANGLES, static_cast<GLsizei> (indices.size()), GL_UNSIGNED_INT, nullptr);

    // Keeps these arrays from staying enabled for a later draw that uses other attributes.
    for (const auto& entry : layout)
        if (entry.location >= 0)
            glDisableVertexAttribArray (static_cast<GLuint> (entry.location));
}
