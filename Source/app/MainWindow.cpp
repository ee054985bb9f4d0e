#include "app/MainWindow.h"
#include "app/MainComponent.h"
#include "app/MainScroller.h"
#include "app/QuitSignals.h"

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
    // On Linux the quit signals are the operating system's quit command.
    QuitSignals::install([this] { systemRequestedQuit(); });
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
    auto main = std::make_unique<MainComponent>([this] { toggleAlwaysOnTop(); });
    mainComponent = main.get();
    // The content keeps the size it asks for and scrolls in a smaller window,
    // so every control stays reachable on a screen smaller than the window.
    scroller = new MainScroller(std::move(main));
    setContentOwned(scroller, true);
    setResizable(true, true);
    // Centred on the work area, but never larger than it nor with the title
    // bar off the screen.
    screenKeeper.scrollBarThickness = scroller->getScrollBarThickness();
    screenKeeper.placeCentred(getWidth(), getHeight());
    scroller->onWantedSizeChanged = [this](int width, int height) {
        screenKeeper.place(getBounds().withSize(width, height));
    };
    setTitleBarButtonsRequired(DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);
    lookAndFeelChanged();
    setVisible(true);
    setAlwaysOnTop(alwaysOnTop);
}

KolmaroLTCApplication::MainWindow::~MainWindow()
{
    clearContentComponent();
}

void KolmaroLTCApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

namespace
{
// Without a window manager the X server lacks the window-state atoms, and
// JUCE's always-on-top request then fails with an X error that ends the
// process. There is nothing to stack against in that case anyway.
bool windowManagerKnowsStates()
{
#if JUCE_LINUX
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const bool known = XInternAtom(display, "_NET_WM_STATE", True) != None;
    XCloseDisplay(display);
    return known;
#else
    return true;
#endif
}
} // namespace

void KolmaroLTCApplication::MainWindow::toggleAlwaysOnTop()
{
    alwaysOnTop = !alwaysOnTop;
    if (windowManagerKnowsStates())
        setAlwaysOnTop(alwaysOnTop);
}
