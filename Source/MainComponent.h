/*
 * An audio app component that plays silence: every block's active region is cleared, preparation,
 * release and its timer do nothing, and it only keeps the always-on-top callback its constructor
 * is given.
 */
#pragma once
#include <juce_audio_utils/juce_audio_utils.h>
#include <functional>

class MainComponent final : public juce::AudioAppComponent, private juce::Timer
{
public:
    explicit MainComponent(std::function<void()> onToggleAlwaysOnTop);
    ~MainComponent() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override { info.clearActiveBufferRegion(); }
private:
    void timerCallback() override {}
    std::function<void()> onToggleAlwaysOnTop;
};
