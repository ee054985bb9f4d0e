// Bridge to the platform's update framework: one check at every start-up.
// On platforms without such a framework the check does nothing and touches no
// network; the bridge keeps the same shape so the start-up code is the same.
#pragma once

class UpdateHandlerObjC final
{
public:
    /** Makes a bridge and starts its updater; the bridge lives until the
        process ends and is owned by nobody. May return nullptr when the
        framework cannot be initialised. Message thread. */
    static UpdateHandlerObjC* init();

    /** Asks the updater to check once. No result; nothing waits for it. */
    void checkForUpdates();

    /** How many checks this process has issued (for diagnostics and tests). */
    static int checksIssued();

private:
    UpdateHandlerObjC() = default;
};
