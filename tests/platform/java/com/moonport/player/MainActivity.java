// The main activity with the publisher SDK's methods: records each call and answers some of them
// through Player.sendMessage, from a thread of its own as an SDK would.
package com.moonport.player;

import android.app.Activity;
import com.moonport.test.Journal;

public class MainActivity extends Activity {
    public static void install() {
        Player.currentActivity = new MainActivity();
    }

    public static void uninstall() {
        Player.currentActivity = null;
    }

    // Sends count numbered answers from one new thread, in order.
    public static void answerFromThread(String prefix, int count) throws InterruptedException {
        Thread t = new Thread(() -> {
            for (int i = 0; i < count; ++i) {
                Player.sendMessage("GameManager", "OnMessage", prefix + i);
            }
        });
        t.start();
        t.join();
    }

    public void Login() {
        Journal.add("Login()");
        Player.sendMessage("GameManager", "OnMessage", "{\"event\":\"login\",\"code\":0}");
    }

    public void Logout() {
        Journal.add("Logout()");
    }

    public void PointOut(String orderInfo) {
        Journal.add("PointOut(" + orderInfo + ")");
    }

    public void ReportPlayerInfo(String playerInfo) {
        Journal.add("ReportPlayerInfo(" + playerInfo + ")");
    }

    public void SendEvent() {
        Journal.add("SendEvent()");
    }

    public void SendEvent(String eventName) {
        Journal.add("SendEvent(" + eventName + ")");
    }

    public void SendEvent(String eventName, String eventParam) {
        Journal.add("SendEvent(" + eventName + "," + eventParam + ")");
    }

    public void Exit() {
        Journal.add("Exit()");
        throw new IllegalStateException("exit refused");
    }
}
