/*
 * Installs callbacks that let the update phase run without a window. The facade calls back to add
 * the version manager, the version manager to start the game, and each message box to get its
 * answer from the terminal or from a fixed choice.
 */
#include "app/UpdatePhase.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "boot/AppFacade.h"
#include "engine/core/Log.h"
#include "ui/MessageBox.h"
#include "update/UpdateHooks.h"
#include "update/VersionManager.h"

namespace moonport::app {
namespace {

std::optional<MessageBox::EventId> Ask(MessageBox& box, DialogAnswer answer) {
    std::printf("\n== %s ==\n%s\n", box.title.c_str(), box.content.c_str());
    if (answer == DialogAnswer::Yes) {
        std::printf("[%s] (answered by --yes)\n", box.okText.c_str());
        std::fflush(stdout);
        return MessageBox::EventId::Ok;
    }
    if (answer == DialogAnswer::No) {
        std::printf("[%s] (answered by --no)\n", box.noText.c_str());
        std::fflush(stdout);
        return MessageBox::EventId::No;
    }
    // A modal dialog: the frame loop waits for the player's answer, as the window would.
    std::printf("y = %s, n = %s > ", box.okText.c_str(), box.noText.c_str());
    // The prompt ends without a newline, so it needs a flush to show before the read blocks.
    std::fflush(stdout);
    std::string line;
    // End of input counts as No, so a run without a terminal does not hang.
    if (!std::getline(std::cin, line)) {
        std::printf("(no input: %s)\n", box.noText.c_str());
        return MessageBox::EventId::No;
    }
    // Only the first character decides: "yes" accepts, an empty line declines.
    return (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) ? MessageBox::EventId::Ok
                                                                 : MessageBox::EventId::No;
}

}  // namespace

void InstallUpdatePhase(DialogAnswer answer) {
    ConnectUpdateHooks();
    AppFacade::Instance().addVersionManager = [] { AppFacade::Instance().AddManager<VersionManager>(); };
    VersionManager::startGamePhase = [] { AppFacade::Instance().StartUp(false); };
    // The answer is captured by value because the responder outlives this call.
    MessageBox::responder = [answer](MessageBox& box) { return Ask(box, answer); };
}

}  // namespace moonport::app
