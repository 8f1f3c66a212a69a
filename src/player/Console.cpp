/*
 * Runs Lua typed into a file descriptor inside the live game. Install stores the descriptor and
 * the output and hooks Pump to the end of each frame; Pump collects bytes, cuts them into lines,
 * joins lines into chunks and gives each chunk to Evaluate. Evaluate runs it through a small Lua
 * function kept in the shared State. Input is read from the first frame, but lines run only once
 * the Lua environment exists and the game has been entered.
 */
#include "player/Console.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "boot/GameManager.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "lua/LuaManager.h"
#include "player/HotReload.h"

namespace moonport::player {
namespace {

// Answers "ok" and the results' texts, "error" and the message, or "more" for an open chunk.
constexpr const char* kEvaluator = R"lua(
local load, pcall, tostring, concat, pack = load, pcall, tostring, table.concat, table.pack
return function(text)
  local fn = load("return " .. text, "=console", "t")
  if not fn then
    local err
    fn, err = load(text, "=console", "t")
    if not fn then
      if err:sub(-5) == "<eof>" then return "more" end
      return "error", err
    end
  end
  local results = pack(pcall(fn))
  if not results[1] then return "error", tostring(results[2]) end
  local parts = {}
  for i = 2, results.n do
    local ok, shown = pcall(tostring, results[i])
    parts[#parts + 1] = ok and shown or ("<" .. type(results[i]) .. ">")
  end
  return "ok", concat(parts, "\t")
end
)lua";

struct State {
    int fd = -1;
    std::FILE* out = nullptr;
    std::string input;    // bytes read, not yet a whole line
    std::string pending;  // complete lines of a chunk still open
    // Stops further reads only; lines already in `input` still run.
    bool ended = false;
    // Kept only to compare addresses: it tells which environment `evaluator` was compiled in.
    const lua::State* env = nullptr;
    lua::Ref evaluator;
};

State& S() {
    static State s;
    return s;
}

void Write(const std::string& text) {
    State& s = S();
    std::fputs((text + "\n").c_str(), s.out);
    std::fflush(s.out);
}

void Pump() {
    State& s = S();
    if (!s.ended) {
        char buffer[4096];
        for (;;) {
            pollfd p{s.fd, POLLIN, 0};
            // A timeout of 0 makes poll return at once, so the frame is never held up. POLLHUP is
            // accepted too, so that a closed pipe reaches read, whose 0 then sets `ended`.
            if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) {
                break;
            }
            const ssize_t n = read(s.fd, buffer, sizeof buffer);
            if (n <= 0) {
                s.ended = true;
                break;
            }
            s.input.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (!LuaManager::luaEnv || !GameManager::gameEntered) {
        return;  // the lines wait for the game
    }
    // Files saved before a line was written are applied before the line runs (the watcher's own
    // look this frame may have come before the save).
    if (s.input.find('\n') != std::string::npos) {
        HotReload::Poll();
    }
    for (std::size_t end; (end = s.input.find('\n')) != std::string::npos;) {
        std::string line = s.input.substr(0, end);
        s.input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // An open chunk grows line by line and is tried again as a whole: "function f()" stays
        // pending, then "function f()\nend" is complete and runs.
        s.pending += (s.pending.empty() ? "" : "\n") + line;
        // A blank line is dropped only when nothing is pending; inside an open chunk it is kept,
        // as the chunk then holds other text.
        if (s.pending.find_first_not_of(" \t") == std::string::npos) {
            s.pending.clear();
            continue;
        }
        try {
            // No value means the chunk is still open, so `pending` is left as it is for the next
            // line.
            if (auto shown = LuaConsole::Evaluate(s.pending)) {
                s.pending.clear();
                if (!shown->empty()) {
                    Write(*shown);
                }
            }
        } catch (const std::exception& e) {
            s.pending.clear();
            Write(std::string("error: ") + e.what());
        }
    }
}

}  // namespace

std::optional<std::string> LuaConsole::Evaluate(const std::string& chunk) {
    State& s = S();
    if (!LuaManager::luaEnv) {
        throw std::runtime_error("the Lua environment does not exist yet");
    }
    // A function reference belongs to one Lua environment, so the evaluator is compiled again when
    // luaEnv is another one. Running the compiled text returns the inner function, and that is
    // what is kept.
    if (s.env != LuaManager::luaEnv.get() || !s.evaluator) {
        lua::Values made = LuaManager::luaEnv->Call(LuaManager::luaEnv->Compile(kEvaluator, "=console"), {});
        s.evaluator = made.empty() ? lua::Ref{} : made.front().AsRef();
        s.env = LuaManager::luaEnv.get();
    }
    lua::Values out = LuaManager::luaEnv->Call(s.evaluator, {lua::Value(chunk)});
    const std::string status = !out.empty() && out[0].IsString() ? out[0].AsString() : "";
    const std::string text = out.size() > 1 && out[1].IsString() ? out[1].AsString() : "";
    if (status == "more") {
        return std::nullopt;
    }
    return status == "ok" ? text : "error: " + text;
}

void LuaConsole::Install(int fd, std::FILE* out) {
    State& s = S();
    // Pump uses both in every later frame, so they must stay open as long as frames run.
    s.fd = fd;
    s.out = out;
    engine::Application::Instance().AddFrameHook(engine::FramePhase::DrawEnd, Pump);
}

}  // namespace moonport::player
