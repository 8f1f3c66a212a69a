// The player class: holds the current activity and lets Java code message scene objects
// (bound to the shell's scene messages by the JNI bridge).
package com.moonport.player;

import android.app.Activity;

public class Player {
    public static Activity currentActivity;

    public static native void sendMessage(String object, String method, String text);
}
