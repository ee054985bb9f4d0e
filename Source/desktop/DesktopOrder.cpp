// The toolkit's desktop order following the window manager's stacking list.
#include "desktop/DesktopOrder.h"

#include <algorithm>

namespace
{
// The toolkit moves a window in its desktop list only on its way to telling
// the window (and its listeners, and the modal dialog it may bring forward
// with a native raise) that it came to the front. The move alone is a member
// the toolkit keeps to itself; an explicit instantiation may name it, which
// hands its address to the function below.
using MoveInList = void (juce::Desktop::*)(juce::Component*);
MoveInList desktopMoveInList();
template <MoveInList member>
struct DesktopListAccess
{
    friend MoveInList desktopMoveInList() { return member; }
};
template struct DesktopListAccess<&juce::Desktop::componentBroughtToFront>;
} // namespace

void DesktopOrder::moveToFrontOfList(juce::Component& window)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) == &window)
        {
            (desktop.*desktopMoveInList())(&window);
            return;
        }
}

DesktopOrder::DesktopOrder()
{
#if JUCE_LINUX
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;
    following = true;
    view->addListener(this);
    follow();
#endif
}

DesktopOrder::~DesktopOrder()
{
    for (auto& window : listenedTo)
        if (window != nullptr)
            window->removeComponentListener(this);
    view->removeListener(this);
    for (auto* w : watched)
        view->unwatch(w);
}

void DesktopOrder::desktopViewChanged()
{
    follow();
}

void DesktopOrder::follow()
{
    if (!following)
        return;
    watchEachWindowOfTheProgram();
    const auto [hidden, shown] = windowsAsStacked();
    // The minimised ones first: not shown, they are in front of nothing.
    stackingRead.clear();
    for (const auto* list : { &hidden, &shown })
        for (auto* peer : *list)
            stackingRead.push_back(peer->getNativeHandle());
    orderListAsStacked();
    hearMovesOf(shown);
    hearMovesOf(hidden);
    keepDialogInSight(shown);
}

void DesktopOrder::watchEachWindowOfTheProgram()
{
    // From the first time it is seen here (a new window reaches the stacking
    // list, which wakes this, before it can be minimised), and none that has gone.
    std::vector<void*> ours;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        ours.push_back(juce::ComponentPeer::getPeer(i)->getNativeHandle());
    for (auto* w : ours)
        if (std::find(watched.begin(), watched.end(), w) == watched.end())
            view->watch(w);
    for (auto* w : watched)
        if (std::find(ours.begin(), ours.end(), w) == ours.end())
            view->unwatch(w);
    watched = ours;
}

std::pair<std::vector<juce::ComponentPeer*>, std::vector<juce::ComponentPeer*>> DesktopOrder::windowsAsStacked()
{
    const auto seen = view->stacking();
    std::vector<juce::ComponentPeer*> hidden, shown;
    for (const auto& [from, to] : { std::pair(&seen.hidden, &hidden), std::pair(&seen.shown, &shown) })
        for (auto* w : *from)
            for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
                if (auto* peer = juce::ComponentPeer::getPeer(i); peer->getNativeHandle() == w)
                    to->push_back(peer);
    return { hidden, shown };
}

void DesktopOrder::orderListAsStacked()
{
    auto& desktop = juce::Desktop::getInstance();
    // Where each desktop window goes: listed ones by their place in the
    // stacking, the others after all of them in the order they have.
    std::vector<std::pair<size_t, juce::Component*>> order;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent(i);
        auto* peer = window->getPeer();
        const auto listed = peer != nullptr ? std::find(stackingRead.begin(), stackingRead.end(), peer->getNativeHandle())
                                            : stackingRead.end();
        order.emplace_back(listed != stackingRead.end() ? size_t(listed - stackingRead.begin())
                                                        : stackingRead.size() + size_t(i),
                           window);
    }
    if (std::is_sorted(order.begin(), order.end()))
        return;
    std::sort(order.begin(), order.end());
    for (auto& [place, window] : order)
        moveToFrontOfList(*window);
}

void DesktopOrder::componentBroughtToFront(juce::Component&)
{
    // A pressed window is where the X server sent the press, so shown there;
    // the window manager raises it next and the stacking follows.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;
    orderListAsStacked();
}

void DesktopOrder::hearMovesOf(const std::vector<juce::ComponentPeer*>& peers)
{
    listenedTo.erase(std::remove(listenedTo.begin(), listenedTo.end(), nullptr), listenedTo.end());
    for (auto* peer : peers)
    {
        auto& window = peer->getComponent();
        if (std::find(listenedTo.begin(), listenedTo.end(), &window) == listenedTo.end())
        {
            window.addComponentListener(this);
            listenedTo.emplace_back(&window);
        }
    }
}

void DesktopOrder::keepDialogInSight(const std::vector<juce::ComponentPeer*>& shown)
{
    // A modal component inside another window (none of ours is) is not a dialog of its own.
    auto* dialog = juce::Component::getCurrentlyModalComponent();
    auto* dialogPeer = dialog != nullptr && dialog->isOnDesktop() ? dialog->getPeer() : nullptr;
    const bool hidden = dialogPeer != nullptr && !shown.empty() && shown.back() != dialogPeer
                     && std::find(shown.begin(), shown.end(), dialogPeer) != shown.end();
    std::vector<void*> stackingNow;
    for (auto* peer : shown)
        stackingNow.push_back(peer->getNativeHandle());
    // Asked once for each stacking that hides it: a window manager that will
    // not raise it leaves the stacking as it was, and is not asked again.
    if (!hidden || stackingNow == askedToShowDialogOver)
        return;
    askedToShowDialogOver = stackingNow;
    // Sent from DesktopView's thread: the toolkit's own raise waits on the
    // X server twice, and brings the modal dialogs forward itself.
    view->askToActivate(dialogPeer->getNativeHandle());
}
