// The application object and its main window, kept apart from `main` so the
// tests can build the same window around a real MainComponent.
#pragma once

#include "desktop/DesktopOrder.h"
#include "desktop/InputQueueWatch.h"
#include "desktop/ScreenFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MainComponent;
class MainScroller;

class KolmaroLTCApplication final : public juce::JUCEApplication
{
public:
    KolmaroLTCApplication() = default;
    ~KolmaroLTCApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** True when an X display can be opened (always true off Linux). */
    static bool displayAvailable();

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow(juce::String name);
        ~MainWindow() override;
        /** Saves the stores first. When one cannot be saved, asks whether to
            keep the app open or quit anyway (the edits since the last save
            would be lost), without waiting for the answer; otherwise quits.
            A quit by signal does not come here: it quits at once, and the
            stores' own last save says any failure on standard output. */
        void closeButtonPressed() override;

        /** Flips the always-on-top state; handed to the main component. Only
            the stacking changes: the window keeps its place and size. */
        void toggleAlwaysOnTop();
        bool isAlwaysOnTopState() const { return alwaysOnTop; }

        MainComponent& getMainComponent() const { return *mainComponent; }
        MainScroller& getScroller() const { return *scroller; }
        const ScreenFit::Keeper& getScreenKeeper() const { return screenKeeper; }

    private:
        // First, so it wakes the toolkit for the windows' input while any lives.
        InputQueueWatch inputQueueWatch;
        // So is the toolkit's order of its windows, for the clicks over them.
        DesktopOrder desktopOrder;
        bool alwaysOnTop = false;
        MainScroller* scroller = nullptr;
        MainComponent* mainComponent = nullptr;
        ScreenFit::Keeper screenKeeper { *this };
        // The question asked while a save fails; owned here, so a quit by
        // signal while it is shown takes it along.
        std::unique_ptr<juce::AlertWindow> quitQuestion;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    MainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};
