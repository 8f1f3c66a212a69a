// Connects the seams of the version store, the downloads and the asset manager to the parts they
// stand for: the message box, the localisation and the update manager. Called once at start-up.
#pragma once

namespace moonport {

// Installs the store's dialog and quitting (the asset manager connects the store's paths and
// flags itself when it initialises), the download library's texts, message box, quitting,
// verification mode and download report, and the asset manager's request to fetch a missing
// bundle ahead of its turn.
void ConnectUpdateHooks();

}  // namespace moonport
