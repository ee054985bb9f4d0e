// OpenGL waveform view and its snapshot. All OpenGL views share one render
// thread, so a frame is drawn only when something changed and draws only the
// columns that can be seen.
#include "views/WaveformComponent.h"

#include "settings/AppPaths.h"
#include "showcontrol/NDISender.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace juce::gl;

namespace
{
// Scrolling and zoom are uniforms, not new vertex data: x is shifted by uOffset and then scaled by
// uHZoom, y passes through, and each vertex carries its own colour.
const char* const vertexShaderSource = R"(
attribute vec2 position;
attribute vec4 colour;
uniform float uOffset;
uniform float uHZoom;
varying vec4 vColour;
void main()
{
    gl_Position = vec4((position.x - uOffset) * uHZoom, position.y, 0.0, 1.0);
    vColour = colour;
}
)";

// Each fragment takes the colour interpolated from its vertices.
const char* const fragmentShaderSource = R"(
varying vec4 vColour;
void main()
{
    gl_FragColor = vColour;
}
)";

// Fixed geometry, positions only: centre line, playhead, colour bar (two triangles).
constexpr float overlayVertices[] = {
    -1.0f, 0.0f,   1.0f, 0.0f,
     0.0f, -1.0f,  0.0f, 1.0f,
    -1.0f, -1.0f, -1.0f, -0.6f,  1.0f, -0.6f,
    -1.0f, -1.0f,  1.0f, -0.6f,  1.0f, -1.0f,
};
// First-vertex indices into overlayVertices, two floats per vertex: 0–1 the horizontal centre
// line, 2–3 the vertical playhead at x = 0, 4–9 the bar's two triangles from y = −1 up to −0.6.
constexpr int centreLineFirst = 0, playheadFirst = 2, barFirst = 4;

// Attribute slots bound to the shader's names before linking in buildShader, and used by every
// glVertexAttribPointer call.
constexpr GLuint positionAttribute = 0, colourAttribute = 1;
constexpr float centreLineColour[4] = { 0.1f, 0.1f, 0.3f, 0.2f };
constexpr float white[4] = { 1.0f, 1.0f, 1.0f, 1.0f };

// NaN never equals itself, so without the isnan test a NaN position would always look changed and
// ask a frame on every timer tick.
bool samePosition(double a, double b) noexcept
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

// The snapshot buffer starts as snapshotBytes zeros, so copySnapshot and the video feed read a
// blank image before the first snapshot is taken.
WaveformComponent::WaveformComponent()
    : pixels(size_t(snapshotBytes), uint8_t { 0 })
{
    setOpaque(true);
    // The view paints nothing itself; compositing JUCE's component layer would
    // take the message-thread lock every frame for no picture.
    openGLContext.setComponentPaintingEnabled(false);
    // Frames come only from triggerRepaint, made by the timer or by setPosition when something
    // changed.
    openGLContext.setContinuousRepainting(false);
    // About sixty change checks a second.
    startTimer(16);
}

WaveformComponent::~WaveformComponent()
{
    // The timer stops before the OpenGL shutdown, so no tick asks a frame while the context
    // closes.
    stopTimer();
    shutdownOpenGL();
}

void WaveformComponent::resized()
{
    viewWidth = std::max(0, getWidth());
    viewHeight = std::max(0, getHeight());
    // The render thread reads these sizes for its viewport; frameWanted makes the next tick draw
    // at the new size.
    frameWanted = true;
}

bool WaveformComponent::isLoaded() const
{
    std::lock_guard<std::mutex> lock(dataLock);
    return loaded;
}

void WaveformComponent::copySnapshot(std::vector<uint8_t>& destination)
{
    // Taken under pixelsLock, so the copy never overlaps glReadPixels writing a snapshot.
    std::lock_guard<std::mutex> lock(pixelsLock);
    destination.assign(pixels.begin(), pixels.end());
}

void WaveformComponent::loadFromFile(const juce::String& name)
{
    {
        std::lock_guard<std::mutex> lock(dataLock);
        // Cleared and the generation bumped before the read, so a frame drawn meanwhile shows an
        // empty, black view; a failed read or an empty name leaves the view unloaded.
        loaded = false;
    }
    ++generation;

    const auto file = AppPaths::cacheFolder().getChildFile(name);
    std::printf("Loading waveform from %s\n", file.getFullPathName().toRawUTF8());
    std::fflush(stdout);

    auto parsed = name.isEmpty() ? std::nullopt : WaveformFile::read(file);
    if (!parsed)
        return;

    // The vertices are built outside the lock, so the render thread is not held up while they are
    // computed.
    auto newVertices = WaveformMaths::buildVertices(parsed->data, parsed->columns);
    {
        std::lock_guard<std::mutex> lock(dataLock);
        data = std::move(parsed->data);
        vertices = std::move(newVertices);
        // Vertex count is the float count divided by floatsPerVertex.
        vertexCount = static_cast<int32_t>(vertices.size() / WaveformMaths::floatsPerVertex);
        loaded = true;
        // The upload is left to render(), on the thread that owns the context.
        vboDirty = true;
    }
    // A second bump, so the timer sees a change against what was drawn and asks a frame with the
    // new data.
    ++generation;
    openGLContext.triggerRepaint();
}

void WaveformComponent::setPosition(double seconds)
{
    positionSeconds.store(seconds);
    // Asks a frame at once rather than waiting for the timer, but only when the position differs
    // from the one last drawn.
    if (!samePosition(seconds, drawnPosition.load()) && isShowing())
        openGLContext.triggerRepaint();
}

void WaveformComponent::timerCallback()
{
    // Only a change earns a frame: idle views cost the shared render thread
    // nothing. Compared with what the last frame drew, not with what was last
    // asked for, so a value that changes back while a frame is pending is not lost.
    const bool changed = frameWanted.load() || generation.load() != drawnGeneration.load()
                         || userZoom.load() != drawnZoom.load()
                         || !samePosition(positionSeconds.load(), drawnPosition.load());
    // Asked only then: on X11 isShowing() waits for the server's answer, and an
    // idle view asking it sixty times a second kept the message thread waiting
    // on a busy display.
    if (!changed || !isShowing())
        return;
    frameWanted.store(false);
    openGLContext.triggerRepaint();
}

void WaveformComponent::buildShader()
{
    shader = std::make_unique<juce::OpenGLShaderProgram>(openGLContext);
    shader->addVertexShader(vertexShaderSource);
    shader->addFragmentShader(fragmentShaderSource);
    const auto program = shader->getProgramID();
    // Bound before link() so the attributes land in slots 0 and 1, the ones the draw calls point
    // at.
    glBindAttribLocation(program, positionAttribute, "position");
    glBindAttribLocation(program, colourAttribute, "colour");
    shader->link();
    offsetUniform = glGetUniformLocation(program, "uOffset");
    zoomUniform = glGetUniformLocation(program, "uHZoom");
}

void WaveformComponent::newOpenGLContextCreated()
{
    shader.reset();
    // Runs on the render thread with each new context; every object of an earlier context is gone,
    // so the shader, buffers, texture and framebuffer are made again here.
    buildShader();

    glEnable(GL_MULTISAMPLE);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);

    glGenBuffers(1, &vertexBuffer);
    glGenBuffers(1, &overlayBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(overlayVertices), overlayVertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glEnable(GL_FRAMEBUFFER_SRGB);

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage only (no data): the texture is the colour target of the snapshot framebuffer.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, snapshotWidth, snapshotHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    // The context's own framebuffer is bound again, so ordinary frames draw to the screen.
    glBindFramebuffer(GL_FRAMEBUFFER, openGLContext.getFrameBufferID());

    {
        std::lock_guard<std::mutex> lock(dataLock);
        if (loaded)
            vboDirty = true; // the new buffer is empty
    }
    // The next timer tick draws a first frame in the new context.
    frameWanted = true;
}

void WaveformComponent::openGLContextClosing()
{
    glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteBuffers(1, &overlayBuffer);
    // Zeroed ids make render() skip frames until a new context builds them again.
    texture = framebuffer = vertexBuffer = overlayBuffer = 0;
    shader.reset();
}

void WaveformComponent::drawWaveform(float offset, float zoom, float lineWidth, int32_t columnCount)
{
    // Each column is two vertices (one line), so columns are capped at vertexCount / 2; a visible
    // range of 10 to 20 draws 20 vertices from vertex 20.
    const auto [first, last] = WaveformMaths::visibleColumns(offset, zoom, std::min(columnCount, vertexCount / 2));
    if (last <= first)
        return;

    glUniform1f(offsetUniform, offset);
    glUniform1f(zoomUniform, zoom);
    glLineWidth(lineWidth);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    const auto stride = GLsizei(WaveformMaths::floatsPerVertex * sizeof(float));
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(colourAttribute);
    glVertexAttribPointer(colourAttribute, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glDrawArrays(GL_LINES, first * 2, (last - first) * 2);
    // Colour array off again, so drawOverlay's constant colour takes effect; the position array
    // stays on until render() ends.
    glDisableVertexAttribArray(colourAttribute);
}

void WaveformComponent::drawOverlay(int firstVertex, int count, unsigned int mode, const float (&colour)[4], float lineWidth)
{
    glUniform1f(offsetUniform, 0.0f);
    glUniform1f(zoomUniform, 1.0f);
    glLineWidth(lineWidth);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glDisableVertexAttribArray(colourAttribute);
    // With the colour array disabled, this one value colours every vertex of the draw.
    glVertexAttrib4f(colourAttribute, colour[0], colour[1], colour[2], colour[3]);
    glDrawArrays(GLenum(mode), firstVertex, count);
}

void WaveformComponent::render()
{
    // No context objects yet, or the context has closed: nothing is drawn.
    if (vertexBuffer == 0 || shader == nullptr)
        return;

    // Each shared value is read once per frame and remembered as drawn.
    const uint32_t frameGeneration = generation.load();
    const double position = positionSeconds.load();
    const float requestedZoom = userZoom.load();
    // Recorded before drawing, so a change that arrives during this frame differs from these
    // values and the timer asks another frame.
    drawnGeneration = frameGeneration;
    drawnPosition = position;
    drawnZoom = requestedZoom;

    const double scale = openGLContext.getRenderingScale();
    // The viewport is in physical pixels: a 400-wide view at scale 2 gets 800.
    glViewport(0, 0, juce::roundToInt(viewWidth.load() * scale), juce::roundToInt(viewHeight.load() * scale));
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Cleared before the loaded test, so an unloaded view shows black.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    // Held to the end of the frame, so loadFromFile's swap of data and vertices waits until this
    // frame has used them.
    std::lock_guard<std::mutex> lock(dataLock);
    if (!loaded)
        return;

    if (vboDirty)
    {
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
        vboDirty = false;
    }

    const float column = WaveformMaths::playheadColumn(position, data);
    const float offset = WaveformMaths::scrollOffset(column, data.columnCount);
    // A zoom that is not finite or not positive draws at 1.
    float zoom = requestedZoom;
    if (!std::isfinite(zoom) || zoom <= 0.0f)
        zoom = 1.0f;

    shader->use();
    drawOverlay(centreLineFirst, 2, GL_LINES, centreLineColour, 1.0f);
    // Lines thicken with the user zoom, never thinner than 1.
    drawWaveform(offset, baseZoom * zoom, std::max(1.0f, zoom), data.columnCount);
    drawOverlay(playheadFirst, 2, GL_LINES, white, 1.5f);
    glLineWidth(1.0f);

    if (snapshotEnabled.load())
        renderSnapshot(column, offset);

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(positionAttribute);
}

void WaveformComponent::renderSnapshot(float column, float offset)
{
    // The snapshot is drawn off screen at its fixed size, on a transparent clear, at the base zoom
    // only, so the user's zoom never changes it.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, snapshotWidth, snapshotHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    drawWaveform(offset, baseZoom, 1.0f, data.columnCount);
    drawOverlay(playheadFirst, 2, GL_LINES, white, 1.5f);
    glLineWidth(1.0f);

    // With no colour near the playhead there is nothing to average: the bar is left out.
    if (const auto bar = WaveformMaths::barColour(column, data.columnColours))
    {
        const float colour[4] = { (*bar)[0], (*bar)[1], (*bar)[2], (*bar)[3] };
        drawOverlay(barFirst, 6, GL_TRIANGLES, colour, 1.0f);
    }

    {
        std::lock_guard<std::mutex> lock(pixelsLock);
        // RGBA rows of four bytes need no padding at alignment 4, so the rows fill pixels end to
        // end.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, snapshotWidth, snapshotHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    if (const auto error = glGetError(); error != GL_NO_ERROR)
        std::printf("Error: %d\n", int(error));
    ++snapshotCount;

    // Back to the context's framebuffer for the next on-screen frame.
    glBindFramebuffer(GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
}

std::function<void(int, uint8_t*)> WaveformComponent::videoFeedStrips(std::array<WaveformComponent*, 4> views)
{
    // Pane 0 to 3 picks a view; up to stripBytes of its snapshot are copied under its pixelsLock
    // and the rest is zero-filled, so a null view or a pane out of range yields an all-zero strip.
    // The views are held as raw pointers and must outlive the returned function.
    return [views](int pane, uint8_t* strip) {
        auto* view = (pane >= 0 && pane < 4) ? views[size_t(pane)] : nullptr;
        size_t copied = 0;
        if (view != nullptr)
        {
            std::lock_guard<std::mutex> lock(view->pixelsLock);
            copied = std::min(view->pixels.size(), size_t(NDISender::stripBytes));
            if (copied > 0)
                std::memcpy(strip, view->pixels.data(), copied);
        }
        if (copied < size_t(NDISender::stripBytes))
            std::memset(strip + copied, 0, size_t(NDISender::stripBytes) - copied);
    };
}
