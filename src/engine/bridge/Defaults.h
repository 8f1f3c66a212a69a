// Setting keys and fallback values of the Java bridge and its desktop stand-ins, kept in one
// place. Deployments override them through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstddef>
#include <string_view>

namespace engine::java_defaults {

// Which backend the program installs: "native" (in-process stand-ins) or "jni" (a real JVM).
inline constexpr std::string_view kBackendSetting = "engine.java.backend";
inline constexpr std::string_view kBackend = "native";
MOONPORT_SETTING(kBackendSetting, kBackend, "Java bridge backend: native (desktop stand-ins) or jni (a JVM)");

// The JVM library the "jni" backend opens on desktop, and the class path it starts the VM with.
inline constexpr std::string_view kLibJvmSetting = "engine.java.libjvm";
#ifdef MOONPORT_LIBJVM
inline constexpr std::string_view kLibJvm = MOONPORT_LIBJVM;
#else
inline constexpr std::string_view kLibJvm = "libjvm.so";
#endif
// Listed with what the default is rather than the path found on the build machine, so the
// settings reference is the same wherever it is generated.
MOONPORT_SETTING_AS(kLibJvmSetting, Text, "the JDK's libjvm.so found by the build",
                    "The JVM library the \"jni\" backend opens on desktop");
inline constexpr std::string_view kClassPathSetting = "engine.java.class_path";
MOONPORT_SETTING(kClassPathSetting, std::string_view{}, "Class path the jni backend starts the JVM with");

// The player class whose static field "currentActivity" holds the app's main activity, and the
// declared type of that field.
inline constexpr std::string_view kPlayerClassSetting = "engine.java.player_class";
inline constexpr std::string_view kPlayerClass = "com.moonport.player.Player";
MOONPORT_SETTING(kPlayerClassSetting, kPlayerClass,
                 "Java player class whose static field \"currentActivity\" holds the main activity");
inline constexpr std::string_view kActivityTypeSetting = "engine.java.activity_type";
inline constexpr std::string_view kActivityType = "android.app.Activity";
MOONPORT_SETTING(kActivityTypeSetting, kActivityType,
                 "Declared type of the player class's currentActivity field");

// The desktop SDK stand-in's answers: a JSON object (inline, or the path of a file holding it)
// from activity method name to the texts it sends back, e.g. {"Login": ["{\"code\":0}"]}.
// "{0}" and "{1}" in a text stand for the call's arguments.
inline constexpr std::string_view kSdkScriptSetting = "engine.java.native.sdk_script";
MOONPORT_SETTING(kSdkScriptSetting, std::string_view{}, "The desktop SDK stand-in's answers");

// The scene object and method that the SDK stand-in's answers go to.
inline constexpr std::string_view kMessageObject = "GameManager";
inline constexpr std::string_view kMessageMethod = "OnMessage";

// The folder in the data directory where the crash-report stand-in keeps its reports
// ("reports.jsonl", one JSON line each) and the ones still to be uploaded ("outbox/").
inline constexpr std::string_view kCrashFolder = "bugly";
// Log lines (buglylog) the crash-report stand-in keeps to attach to the next report.
inline constexpr std::size_t kCrashLogLines = 50;
// Bounds on the disk the crash-report stand-in uses: reports waiting for upload (the oldest go
// first), and the size of reports.jsonl before it moves to reports.1.jsonl (one older file kept).
inline constexpr std::string_view kCrashOutboxLimitSetting = "engine.java.native.outbox_limit";
inline constexpr long long kCrashOutboxLimit = 500;
MOONPORT_SETTING(kCrashOutboxLimitSetting, kCrashOutboxLimit,
                 "Crash reports the desktop stand-in keeps waiting for upload (the oldest go first)");
inline constexpr std::string_view kCrashLogBytesSetting = "engine.java.native.reports_bytes";
inline constexpr long long kCrashLogBytes = 4 << 20;
MOONPORT_SETTING(kCrashLogBytesSetting, kCrashLogBytes,
                 "Size of the desktop stand-in's reports.jsonl before it moves to reports.1.jsonl");

}  // namespace engine::java_defaults
