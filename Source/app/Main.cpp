// Process entry: the application object and its one main window.
#include "app/MainComponent.h"
#include "app/MainWindow.h"

#include <cstdio>

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KolmaroLTCApplication();
}

int main(int argc, char* argv[])
{
    // JUCE's Linux windowing aborts without a display; say why and stop instead.
    if (!KolmaroLTCApplication::displayAvailable())
    {
        std::fprintf(stderr, "TindrelViewer: no X display available (is DISPLAY set?); cannot open the main window.\n");
        return 2;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
