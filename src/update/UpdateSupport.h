// Small file, text and configuration helpers shared by the sources of the update manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "bootconfig/EnvConfig.h"
#include "engine/core/ScriptHost.h"
#include "ui/Localization.h"

namespace moonport::update_detail {

// The live configuration record, or a default one before the entry component published it.
const EnvConfig& Env();

// The localised text of a message key. A key the language file does not hold (it could not be
// read: it lives in resources that are not installed yet, or were found damaged) gets its
// built-in English text, so that a dialog always says why.
std::string Text(std::string_view key);
// The same with its placeholders ({0}, {1}, ...) filled in.
std::string Format(std::string_view key, std::initializer_list<FormatArg> args);

bool Exists(const std::string& path);
// Removes a file when it exists; failures are logged.
void RemoveQuietly(const std::string& path);
// Creates a directory and its parents; raises when that fails.
void CreateDirectories(const std::string& path);
// Replaces `to` with the bytes of `from` (the target is replaced only once complete); raises
// naming both files when that fails.
void CopyOver(const std::string& from, const std::string& to);
// The same, logging a warning instead of raising: for copies whose failure the update survives.
bool CopyQuietly(const std::string& from, const std::string& to);
// The size of a regular file, or -1.
std::int64_t FileSize(const std::string& path);

// A frame's share of a long piece of work (a large list compared or installed): Spent() turns
// true once the budget has passed since the start or the last Restart, so that a routine waits
// for the next frame there and no frame runs long, while a small piece is done in one frame.
class FrameSlice {
  public:
    explicit FrameSlice(std::chrono::microseconds budget = std::chrono::milliseconds(8))
        : budget_(budget), start_(Clock::now()) {}
    bool Spent() {
        // The clock is read every few calls only: the steps are short.
        return (++calls_ & 31) == 0 && Clock::now() - start_ >= budget_;
    }
    void Restart() { start_ = Clock::now(); }

  private:
    using Clock = std::chrono::steady_clock;
    std::chrono::microseconds budget_;
    Clock::time_point start_;
    unsigned calls_ = 0;
};

// "[VersionManager] Failed to <action> '<subject>': <reason>."
std::string Failure(std::string_view action, std::string_view subject, std::string_view reason);

// Sends a notification to the scripts when a script host is installed; a script error is logged.
void Notify(const engine::ScriptArgs& args);

}  // namespace moonport::update_detail
