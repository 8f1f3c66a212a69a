// moonport keygen: a fresh Ed25519 key pair for signing code patches, as key-file lines. The
// private key is for the content build only; the shell's key file needs only the public line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/Cli.h"
#include "app/Commands.h"
#include "patch/PatchKeys.h"

namespace moonport::app {
namespace {

struct KeygenOptions {
    std::string out;
};

int Keygen(const KeygenOptions& options) {
    std::string text;
    try {
        text = FormatKeyFile(GenerateKeyPair());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moonport keygen: %s\n", e.what());
        return 1;
    }
    if (options.out.empty()) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    // Readable by the owner only, and never over an existing file (an old private key).
    const int fd = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "moonport keygen: Failed to create '%s': %s.\n", options.out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "moonport keygen: Failed to write '%s'.\n", options.out.c_str());
        return 1;
    }
    std::printf("moonport keygen: wrote the key pair to %s (mode 0600)\n", options.out.c_str());
    return 0;
}

}  // namespace

Verb AddKeygenVerb(CLI::App& root) {
    auto o = std::make_shared<KeygenOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "keygen", "make a code-patch signing key pair (key-file lines)",
        "Prints a fresh Ed25519 key pair as the key-file lines \"patch.private_key = ...\" and\n"
        "\"patch.public_key = ...\". The content build (moonport pack --keys) needs both; the shell's key\n"
        "file only the public one. See docs/operations.md for rotating the key.");
    cmd->add_option("--out", o->out, "write the lines to FILE (created with mode 0600; never overwritten)")
        ->type_name("FILE");
    return {cmd, [o] { return Keygen(*o); }};
}

}  // namespace moonport::app
