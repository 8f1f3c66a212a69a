// Wires the crash-report and SDK bridges into the program: the Java bridge backend (the setting
// "engine.java.backend": "native" stand-ins by default, "jni" for a JVM), the start-up's crash
// report hook, the facade's SDK bridge, and the back key's call of the SDK.
//
// Needs: boot (the hooks it sets), BuglyManager, SDKManager, the engine's Java backends.
#pragma once

#include "engine/bridge/NativeJava.h"

namespace moonport {

void InstallPlatformBridges();

// The desktop stand-ins when the native backend is installed (null otherwise).
const engine::java::NativeStandIns* NativePlatformStandIns();

}  // namespace moonport
