/*
 * A bare main component that sizes itself to 1500 by 700, fills dark grey and shuts audio down.
 */
#include "MainComponent.h"
MainComponent::MainComponent(std::function<void()> cb) : onToggleAlwaysOnTop(std::move(cb)) { setSize(1500, 700); }
MainComponent::~MainComponent() { shutdownAudio(); }
void MainComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff282828)); }
void MainComponent::resized() {}
