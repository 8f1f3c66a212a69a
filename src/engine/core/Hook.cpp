/*
 * Keeps a set of the live hooks, filled by the constructors and emptied by the destructor, and
 * builds the sorted name lists from it.
 */
#include "engine/core/Hook.h"

#include <algorithm>
#include <set>

namespace engine {
namespace {

// Created on first use, so static hooks in different source files can register in whatever order
// they are initialised.
std::set<const HookBase*>& Registry() {
    static std::set<const HookBase*> hooks;
    return hooks;
}

// With A installed, a copy of A not installed and B not installed, this gives B alone, or A and B
// when onlyUninstalled is false.
std::vector<std::string> Names(bool onlyUninstalled) {
    std::set<std::string> names;
    std::set<std::string> installed;
    for (const HookBase* hook : Registry()) {
        (hook->installed() ? installed : names).insert(hook->name());
    }
    if (!onlyUninstalled) {
        names.insert(installed.begin(), installed.end());
    } else {
        // A hook record copied for its defaults has the same names; one installed copy counts.
        for (const auto& name : installed) {
            names.erase(name);
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace

HookBase::HookBase(const char* name) : name_(name) {
    Registry().insert(this);
}

HookBase::HookBase(const HookBase& other) : name_(other.name_) {
    Registry().insert(this);
}

HookBase::~HookBase() {
    Registry().erase(this);
}

std::vector<std::string> HookBase::Uninstalled() {
    return Names(true);
}

std::vector<std::string> HookBase::All() {
    return Names(false);
}

}  // namespace engine
