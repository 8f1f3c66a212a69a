/*
 * Turns the text of a rule list into checked bundle rules and answers which rule a folder or a
 * path belongs to. Parse reads the lines in one pass and checks the dependencies in a second,
 * because a line may name a folder that is listed further down. Folders are kept in one normal
 * form; the two lookups only lower-case their argument to meet it. The first fault ends parsing
 * with a PackError, so a caller gets either a complete rule set or none.
 */
#include "pack/BundleRules.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include "assets/Assets.h"
#include "pack/Defaults.h"
#include "pack/PackError.h"

namespace moonport::pack {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The words are views into `line`, so they last only as long as the text behind it. Runs of blanks
// count as one separator, and a folder name cannot contain a blank.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // False only after trailing blanks, where the second loop found nothing to take.
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// Unlike SplitWords this keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives
// one empty part because the loop runs while start <= size. "deps=" or a doubled comma therefore
// reaches NormalFolder as an empty name and is refused.
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

// A folder as rules store it: lower case, "/" separated, without a trailing "/". Empty when the
// text is not a plain relative folder (absolute, "." or ".." segments, empty segments).
std::string NormalFolder(std::string_view text) {
    std::string folder = Lower(text);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    // Trailing slashes go before the checks: "Assets\UI\" becomes "assets/ui", while a lone "/"
    // becomes empty and is refused.
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty() || folder.front() == '/') {
        return {};
    }
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        std::string_view segment = std::string_view(folder).substr(start, slash - start);
        // An empty segment comes from a doubled slash, as in "assets//ui".
        if (segment.empty() || segment == "." || segment == "..") {
            return {};
        }
        start = slash + 1;
    }
    return folder;
}

// The slash after the prefix is what makes this a folder test: "assets/ui" holds "assets/ui/a.png"
// but neither "assets/ui2/a.png" nor itself. The size comparison comes first and keeps the index
// below in range.
bool Holds(std::string_view folder, std::string_view path) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

}  // namespace

std::string BundleRule::BundleName() const {
    return folder + Assets::Extension;
}

bool BundleRule::IsLuaFamily() const {
    return folder.starts_with(defaults::kLuaBundlePrefix);
}

// The number is compared as text, so "2" matches laterUpdate but "02" does not. `out` is left as
// it was when nothing matches.
bool BundleRules::ParseUpdateType(std::string_view text, UpdateType& out) {
    static const std::array<UpdateType, 4> kTypes = {UpdateType::builtIn, UpdateType::update,
                                                     UpdateType::laterUpdate, UpdateType::laterSelectUpdate};
    std::string lower = Lower(text);
    for (UpdateType type : kTypes) {
        if (lower == Lower(UpdateTypeName(type)) || lower == std::to_string(static_cast<int>(type))) {
            out = type;
            return true;
        }
    }
    return false;
}

std::string_view BundleRules::UpdateTypeName(UpdateType type) {
    switch (type) {
        case UpdateType::builtIn:
            return "builtIn";
        case UpdateType::update:
            return "update";
        case UpdateType::laterUpdate:
            return "laterUpdate";
        case UpdateType::laterSelectUpdate:
            return "laterSelectUpdate";
    }
    // Reached only by a value outside the four enumerators, for instance one cast from an integer.
    return "unknown";
}

BundleRules BundleRules::Parse(std::string_view text, const std::string& origin) {
    BundleRules result;
    // Holds positions in rules_, not pointers, because the vector moves its rules when it grows.
    std::map<std::string, std::size_t> byFolder;
    int lineNo = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines and comment lines count too, so the number in a message matches the text as
        // an editor shows it.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Always throws, so the code after a failed check can rely on the condition it tested.
        auto fail = [&](const std::string& reason) {
            throw PackError(std::string(defaults::kTag) + " Failed to read '" + origin + "': line " +
                            std::to_string(lineNo) + " " + reason + ".");
        };
        auto words = SplitWords(line);
        // Only a "#" at the start of the first word makes a comment; after a rule it would be read
        // as an update type or an option.
        if (words.empty() || words.front().starts_with('#')) {
            continue;
        }
        if (words.size() < 2) {
            fail("names no update type (expected \"<folder> <update type> [manifest=...] [deps=...]\")");
        }
        BundleRule rule;
        rule.line = lineNo;
        // From here on the rule uses the normal form, so "Assets/UI/" and "assets/ui" are the same
        // folder to the duplicate check and to dependencies.
        rule.folder = NormalFolder(words[0]);
        if (rule.folder.empty()) {
            fail("names '" + std::string(words[0]) + "', which is not a plain relative folder");
        }
        const bool lua = rule.folder.starts_with(defaults::kLuaBundlePrefix);
        if (lua) {
            // The search starts behind the prefix, so "lua/game" passes and "lua/game/ui" is
            // refused.
            if (rule.folder.find('/', defaults::kLuaBundlePrefix.size()) != std::string::npos) {
                fail("names '" + std::string(words[0]) + "': a script bundle is a family, \"lua/<family>\"");
            }
        } else if (rule.folder != "assets" && !rule.folder.starts_with("assets/")) {
            fail("names '" + std::string(words[0]) +
                 "', which is neither under \"assets/\" nor \"lua/<family>\"");
        }
        if (!ParseUpdateType(words[1], rule.updateType)) {
            fail("has the update type '" + std::string(words[1]) +
                 "' (expected builtIn, update, laterUpdate or laterSelectUpdate)");
        }
        // Options may stand in any order. A second manifest= replaces the first, while further
        // deps= add to the list. The keys must be in lower case; their values may be in any case.
        for (std::size_t i = 2; i < words.size(); ++i) {
            std::string_view option = words[i];
            if (lua) {
                fail("gives the option '" + std::string(option) + "' to a script bundle, which takes none");
            }
            if (option.starts_with("manifest=")) {
                std::string kind = Lower(option.substr(9));
                if (kind == "art" || kind == "artres") {
                    rule.manifest = ManifestKind::ArtRes;
                } else if (kind == "unres") {
                    rule.manifest = ManifestKind::UnRes;
                } else if (kind == "main") {
                    rule.manifest = ManifestKind::Main;
                } else {
                    fail("has the manifest '" + kind + "' (expected art, unres or main)");
                }
            } else if (option.starts_with("deps=")) {
                for (std::string_view dep : SplitList(option.substr(5))) {
                    std::string folder = NormalFolder(dep);
                    if (folder.empty()) {
                        fail("names the dependency '" + std::string(dep) +
                             "', which is not a plain relative folder");
                    }
                    // Keeps the first place of a repeated folder, since the order is the load
                    // order: "deps=assets/a,assets/b,assets/a" gives assets/a, assets/b.
                    if (std::find(rule.deps.begin(), rule.deps.end(), folder) == rule.deps.end()) {
                        rule.deps.push_back(std::move(folder));
                    }
                }
            } else {
                fail("has the unknown option '" + std::string(option) +
                     "' (expected manifest=... or deps=...)");
            }
        }
        if (auto seen = byFolder.find(rule.folder); seen != byFolder.end()) {
            fail("lists '" + rule.folder + "' again (first on line " +
                 std::to_string(result.rules_[seen->second].line) + ")");
        }
        byFolder.emplace(rule.folder, result.rules_.size());
        result.rules_.push_back(std::move(rule));
    }

    // Dependencies: other listed assets folders, without cycles.
    for (const auto& rule : result.rules_) {
        for (const auto& dep : rule.deps) {
            auto found = byFolder.find(dep);
            // Once this has passed, every dependency has an entry in byFolder, which the cycle
            // search relies on. A folder naming itself ends here, so the search meets only cycles
            // of two or more folders.
            if (dep == rule.folder || found == byFolder.end() || result.rules_[found->second].IsLuaFamily()) {
                throw PackError(std::string(defaults::kTag) + " Failed to read '" + origin + "': line " +
                                std::to_string(rule.line) + " depends on '" + dep +
                                "', which is not another assets folder of this file.");
            }
        }
    }
    // Visiting means the folder is on the chain being followed, so meeting it again is a cycle.
    // Done means everything below it has been searched.
    enum class Mark { None, Visiting, Done };
    std::map<std::string, Mark> marks;
    std::function<void(const BundleRule&, std::vector<std::string>&)> visit =
        [&](const BundleRule& rule, std::vector<std::string>& chain) {
            // operator[] creates a missing mark as None, the enumerator with value zero.
            Mark& mark = marks[rule.folder];
            if (mark == Mark::Done) {
                return;
            }
            // Pushed before the Visiting test so that the message shows the closing step, as in
            // "assets/a -> assets/b -> assets/a". The chain starts where the search began, which
            // may be ahead of the cycle itself.
            chain.push_back(rule.folder);
            if (mark == Mark::Visiting) {
                std::string text;
                for (const auto& f : chain) {
                    text += (text.empty() ? "" : " -> ") + f;
                }
                throw PackError(std::string(defaults::kTag) + " Failed to read '" + origin +
                                "': the dependencies form a cycle: " + text + ".");
            }
            mark = Mark::Visiting;
            for (const auto& dep : rule.deps) {
                visit(result.rules_[byFolder.at(dep)], chain);
            }
            chain.pop_back();
            marks[rule.folder] = Mark::Done;
        };
    // Each rule serves as a starting point because no single one need reach the others; Done marks
    // keep shared dependencies from being searched twice.
    for (const auto& rule : result.rules_) {
        std::vector<std::string> chain;
        visit(rule, chain);
    }
    return result;
}

// Only the case is adapted: a backslash or a trailing "/" in `folder` finds nothing. The pointer
// refers into rules_ and must not outlive this object.
const BundleRule* BundleRules::Find(std::string_view folder) const {
    std::string lower = Lower(folder);
    for (const auto& rule : rules_) {
        if (rule.folder == lower) {
            return &rule;
        }
    }
    return nullptr;
}

const BundleRule* BundleRules::Owner(std::string_view path) const {
    std::string lower = Lower(path);
    const BundleRule* best = nullptr;
    for (const auto& rule : rules_) {
        // All candidates are prefixes of the same path, so the longest is the deepest. With
        // "assets/ui" and "assets/ui/main" listed, "assets/ui/main/a.png" goes to the second,
        // whatever their order. Folders are unique, so there is no tie.
        if (!rule.IsLuaFamily() && Holds(rule.folder, lower) &&
            (best == nullptr || rule.folder.size() > best->folder.size())) {
            best = &rule;
        }
    }
    return best;
}

}  // namespace moonport::pack
