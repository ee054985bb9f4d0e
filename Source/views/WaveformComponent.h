// OpenGL view of one track's waveform scrolled under a fixed playhead, plus the
// 1280 × 100 off-screen snapshot of it that the video output stacks into frames.
#pragma once

#include "link/WaveformFile.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class WaveformComponent final : public juce::OpenGLAppComponent,
                                private juce::Timer
{
public:
    static constexpr int snapshotWidth = 1280;
    static constexpr int snapshotHeight = 100;
    static constexpr int snapshotBytes = snapshotWidth * snapshotHeight * 4;
    static constexpr int colourBarRows = 20;

    /** Message thread. The GL context opens when the view is first shown. */
    WaveformComponent();
    /** Message thread. Stops the timer and detaches the context before any member goes. */
    ~WaveformComponent() override;

    /** Loads a cache file by its name inside the cache folder (the title's
        digest, see WaveformFile::fileNameForTitle). A failed load hides the
        waveform until the next good one. Message thread; reads the file. */
    void loadFromFile(const juce::String& name);

    /** True while a waveform is installed. Any thread; takes the data lock briefly. */
    bool isLoaded() const;

    /** Deck position in seconds and the operator's zoom. Written by the owner on
        the message thread, read once per frame by the render thread. */
    std::atomic<double> positionSeconds { 0.0 };
    std::atomic<float> userZoom { 1.0f };

    /** Moves the view and asks for a frame at once when the picture changes,
        so a new position never waits a timer tick. Message thread. */
    void setPosition(double seconds);
    const float baseZoom = 50.0f;

    /** The snapshot: RGBA, sRGB-encoded, bottom row first, colour bar in rows
        0–19. All zero until the first loaded frame. Read only under pixelsLock. */
    std::vector<uint8_t> pixels;
    std::mutex pixelsLock;

    /** The video feed's copyPane over four views (a null entry gives an
        all-zero strip). The views must outlive every run that uses the result. */
    static std::function<void(int, uint8_t*)> videoFeedStrips(std::array<WaveformComponent*, 4> views);

    /** The snapshot costs about as much as the on-screen picture in software
        rendering; an owner whose snapshots nobody reads (video output off) may
        clear this. On by default. Any thread. */
    std::atomic<bool> snapshotEnabled { true };

    /** Copies the snapshot under pixelsLock. Any thread; may block for one read-back. */
    void copySnapshot(std::vector<uint8_t>& destination);

    /** Snapshots rendered so far; lets a reader tell a fresh picture from an old one. Any thread. */
    uint32_t getSnapshotCount() const noexcept { return snapshotCount.load(); }

    void paint(juce::Graphics&) override {}
    void resized() override;

    // Set-up lives in the context callbacks below; these hooks stay empty.
    void initialise() override {}
    void shutdown() override {}
    /** Render thread. */
    void render() override;

private:
    void newOpenGLContextCreated() override;
    void openGLContextClosing() override;
    void timerCallback() override;

    void buildShader();
    void drawWaveform(float offset, float zoom, float lineWidth, int32_t columnCount);
    void drawOverlay(int firstVertex, int count, unsigned int mode, const float (&colour)[4], float lineWidth);
    void renderSnapshot(float column, float offset);

    // Guarded by dataLock (message thread installs, render thread draws).
    mutable std::mutex dataLock;
    WaveformData data;
    std::vector<float> vertices;
    int32_t vertexCount = 0;
    bool loaded = false;
    bool vboDirty = false;

    // Render thread only.
    std::unique_ptr<juce::OpenGLShaderProgram> shader;
    unsigned int vertexBuffer = 0, overlayBuffer = 0, framebuffer = 0, texture = 0;
    int offsetUniform = -1, zoomUniform = -1;

    // Hand-over between the message thread and the render thread.
    std::atomic<int> viewWidth { 0 }, viewHeight { 0 };
    std::atomic<uint32_t> generation { 0 };
    std::atomic<bool> frameWanted { false };
    std::atomic<uint32_t> snapshotCount { 0 };

    // What the last frame drew, written by the render thread.
    std::atomic<double> drawnPosition { 0.0 };
    std::atomic<float> drawnZoom { 1.0f };
    std::atomic<uint32_t> drawnGeneration { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveformComponent)
};
