/*
 * The application object names itself, allows several instances, builds its one main window in
 * initialise() and destroys it in shutdown() and its destructor, and any quit request quits at
 * once. displayAvailable() tells, before JUCE starts, whether a window can open at all. The main
 * window uses the native title bar with minimise and close buttons, owns its content component,
 * and hands that component a callback that flips the window's always-on-top state.
 */
#include "MainWindow.h"
#include "MainComponent.h"

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

KolmaroLTCApplication::~KolmaroLTCApplication()
{
    mainWindow.reset();
}

const juce::String KolmaroLTCApplication::getApplicationName() { return "TindrelViewer"; }
const juce::String KolmaroLTCApplication::getApplicationVersion() { return "1.11.1"; }
bool KolmaroLTCApplication::moreThanOneInstanceAllowed() { return true; }

void KolmaroLTCApplication::initialise(const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void KolmaroLTCApplication::shutdown()
{
    mainWindow.reset();
}

void KolmaroLTCApplication::anotherInstanceStarted(const juce::String&) {}

void KolmaroLTCApplication::systemRequestedQuit()
{
    quit();
}

bool KolmaroLTCApplication::displayAvailable()
{
#if JUCE_LINUX
    // Opening and at once closing the default display is the whole probe; a null result means no X
    // server is reachable.
    if (auto* display = XOpenDisplay(nullptr))
    {
        XCloseDisplay(display);
        return true;
    }
    return false;
#else
    return true;
#endif
}

KolmaroLTCApplication::MainWindow::MainWindow(juce::String name)
    : DocumentWindow(name,
                     juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
                     DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    // The window owns the content, so the captured this outlives every call of the callback.
    setContentOwned(new MainComponent([this] { toggleAlwaysOnTop(); }), true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    setTitleBarButtonsRequired(DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);
    lookAndFeelChanged();
    setVisible(true);
    setAlwaysOnTop(alwaysOnTop);
}

KolmaroLTCApplication::MainWindow::~MainWindow()
{
    // The content goes while the window is still whole, since it holds a callback into this
    // window.
    clearContentComponent();
}

void KolmaroLTCApplication::MainWindow::closeButtonPressed()
{
    // Closing the window quits the whole program through the same path as a system quit request.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void KolmaroLTCApplication::MainWindow::toggleAlwaysOnTop()
{
    alwaysOnTop = !alwaysOnTop;
    setAlwaysOnTop(alwaysOnTop);
}
