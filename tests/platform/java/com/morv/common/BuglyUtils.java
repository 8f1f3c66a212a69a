// The app's crash-report helper as the shell calls it: records each call; failWith makes the
// following calls of postException throw, as a broken service would.
package com.morv.common;

import com.moonport.test.Journal;

public class BuglyUtils {
    private static String failure;

    public static void failWith(String message) {
        failure = message.isEmpty() ? null : message;
    }

    public static void Init(String settings) {
        Journal.add("Init(" + settings + ")");
    }

    public static void testJavaCrash() {
        Journal.add("testJavaCrash()");
    }

    public static void setUserId(String userId) {
        Journal.add("setUserId(" + userId + ")");
    }

    public static void setDeviceId(String deviceId) {
        Journal.add("setDeviceId(" + deviceId + ")");
    }

    public static void setAllThreadStackEnable(String settings) {
        Journal.add("setAllThreadStackEnable(" + settings + ")");
    }

    public static void putUserData(String data) {
        Journal.add("putUserData(" + data + ")");
    }

    public static void setIsDevelopmentDevice() {
        Journal.add("setIsDevelopmentDevice()");
    }

    public static void setbuglylogCache() {
        Journal.add("setbuglylogCache()");
    }

    public static void buglylog(int type, String tag, String text) {
        Journal.add("buglylog(" + type + "," + tag + "," + text + ")");
    }

    public static void postException(String category, String message, String stack) {
        if (failure != null) {
            throw new RuntimeException(failure);
        }
        Journal.add("postException(" + category + "," + message + "," + stack + ")");
    }
}
