/*
 * Fills every wording that names the machine, one factory for each kind of machine the helper runs
 * on. Callers take one set and read its members. Both factories fill the same members, except that
 * the Linux set also fills noSimulators. That member stays empty for the simulated Mac, whose
 * hasSimulators is true.
 */
#include "system/formats/MachineTexts.hpp"

namespace quibex {

MachineTexts MachineTexts::simulatedMac() {
    MachineTexts texts;
    texts.thisMachine = "this Mac";
    // Both versions end with "(port ", so the same caller code completes either one.
    texts.lookingFor = "Looking for Quibex on this Mac (port ";
    texts.proxyOnTitle = "Pointing this Mac's proxy at Quibex for ";
    texts.proxyOnDetail =
        "Sets an automatic proxy configuration on your active network service. Only requests "
        "to these hosts go to Quibex; everything else goes direct.";
    texts.proxyOffTitle = "Putting this Mac's proxy settings back";
    texts.systemTargetName = "This Mac (system proxy)";
    texts.trustedDetail = "Mac apps trust Quibex's certificate";
    texts.notTrustedDetail = "Mac apps don't trust Quibex's certificate yet";
    texts.proxyRowTitle = "Mac proxy";
    texts.settingCaution = "Changes a Mac setting";
    texts.explanation = "Quibex runs sandboxed, so it can't change your Mac or your Simulators. This helper "
                        "makes those changes for it. Everything it does is listed below, before and as it "
                        "happens.";
    texts.footer = "Quitting the helper puts your Mac's proxy settings back. Items marked \u201CStays after "
                   "you quit\u201D stay until you remove them here, or erase the Simulator.";
    // True here, and noSimulators is left empty.
    texts.hasSimulators = true;
    texts.about =
        "Makes the changes to this computer and its Simulators that Quibex asks for, and shows every "
        "one of them.";
    return texts;
}

MachineTexts MachineTexts::linuxDesktop() {
    MachineTexts texts;
    texts.thisMachine = "this computer";
    texts.lookingFor = "Looking for Quibex on this computer (port ";
    texts.proxyOnTitle = "Pointing this computer's proxy at Quibex for ";
    texts.proxyOnDetail =
        "Sets your desktop's automatic proxy configuration. Programs that follow the desktop's "
        "proxy setting send only requests to these hosts to Quibex; everything else goes "
        "direct.";
    texts.proxyOffTitle = "Putting this computer's proxy settings back";
    texts.systemTargetName = "This computer (system proxy)";
    texts.trustedDetail = "Apps on this computer trust Quibex's certificate";
    texts.notTrustedDetail = "Apps on this computer don't trust Quibex's certificate yet";
    texts.proxyRowTitle = "This computer's proxy";
    texts.settingCaution = "Changes a setting of this computer";
    // Where the Mac's paragraph gives the sandbox as the reason, the Linux one names the two
    // things the helper does here: it changes the desktop's proxy and makes browsers trust the
    // certificate.
    texts.explanation = "Quibex doesn't change this computer's settings itself: this helper points your "
                        "desktop's proxy setting at Quibex while Quibex asks for it, and makes your browsers "
                        "trust Quibex's certificate when you ask. Everything it does is listed below, before "
                        "and as it happens.";
    texts.footer = "Quitting the helper puts this computer's proxy settings back. Items marked \u201CStays "
                   "after you quit\u201D stay until you remove them here.";
    // False on Linux, and noSimulators is set right after it.
    texts.hasSimulators = false;
    texts.noSimulators = "There are no Simulators on this computer.";
    texts.about = "Makes the changes to this computer that Quibex asks for, and shows every one of them.";
    return texts;
}

} // namespace quibex
