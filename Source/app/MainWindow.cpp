#include "app/MainWindow.h"
#include "app/MainComponent.h"
#include "app/MainScroller.h"
#include "app/QuitPrompt.h"
#include "app/QuitSignals.h"
#include "desktop/WindowStacking.h"

#if JUCE_LINUX
 #include <X11/Xlib.h>
 // X11's event-type macro would replace juce::KeyPress below.
 #undef KeyPress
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
}

KolmaroLTCApplication::MainWindow::~MainWindow()
{
    clearContentComponent();
}

namespace
{
void requestQuit()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace

void KolmaroLTCApplication::MainWindow::closeButtonPressed()
{
    if (quitQuestion != nullptr)
    {
        quitQuestion->toFront(true);
        return;
    }
    const auto question = QuitPrompt::whenSavesFailed(mainComponent->saveStoresNow());
    if (!question)
    {
        requestQuit();
        return;
    }
    // Keeping open is also the answer when the question goes without one.
    constexpr int keepOpenAnswer = 0, quitAnywayAnswer = 1;
    quitQuestion = std::make_unique<juce::AlertWindow>(question->title, question->message,
                                                       juce::MessageBoxIconType::WarningIcon, this);
    // The message as text for assistive technology (and tests): the window
    // only draws it.
    quitQuestion->setDescription(question->message);
    quitQuestion->addButton(question->keepOpen, keepOpenAnswer, juce::KeyPress(juce::KeyPress::escapeKey),
                            juce::KeyPress(juce::KeyPress::returnKey));
    quitQuestion->addButton(question->quitAnyway, quitAnywayAnswer);
    // Above every window of the program, tool windows kept above included.
    WindowStacking::keepInFront(*quitQuestion);
    // Not a modal loop: the answer comes back through the message loop.
    quitQuestion->enterModalState(
        true, juce::ModalCallbackFunction::create([window = SafePointer<MainWindow>(this)](int answer) {
            if (window == nullptr)
                return;
            window->quitQuestion.reset();
            if (answer == quitAnywayAnswer)
                requestQuit();
        }),
        false);
}

void KolmaroLTCApplication::MainWindow::toggleAlwaysOnTop()
{
    alwaysOnTop = !alwaysOnTop;
    // Only the stacking changes: the window stays where it is, as it is.
    WindowStacking::keepAbove(*this, alwaysOnTop);
}
