// Arbitrary bytes as a code patch. As sent, they must be refused unless signed by the key (which
// a fuzzer does not find). Signed here with a key of the harness, they reach the chunk table:
// either Open refuses them with PatchError, or the chunks it returns rebuild the same bytes.
#include <nettle/eddsa.h>

#include <cstdint>

#include "FuzzSupport.h"
#include "patch/PatchFile.h"
#include "patch/PatchKeys.h"

namespace {

using moonport::PatchError;
using moonport::PatchFile;

const engine::Bytes& PrivateKey() {
    static const engine::Bytes key(PatchFile::kKeySize, 0x5a);
    return key;
}

const engine::Bytes& PublicKey() {
    static const engine::Bytes key = moonport::PublicKeyFor(PrivateKey());
    return key;
}

engine::Bytes Signed(engine::ByteView body) {
    engine::Bytes out(body.begin(), body.end());
    out.resize(body.size() + PatchFile::kSignatureSize);
    ed25519_sha512_sign(PublicKey().data(), PrivateKey().data(), body.size(), out.data(),
                        out.data() + body.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const engine::ByteView bytes(data, size);
    std::string error;
    fuzz::Check(!PatchFile::Verify(bytes, 1, moonport::PublicKeyFromSettings(), error) && !error.empty());

    // The input's own last 64 bytes stand where the signature goes.
    const engine::ByteView body =
        bytes.first(size > PatchFile::kSignatureSize ? size - PatchFile::kSignatureSize : 0);
    const engine::Bytes patch = Signed(body);
    moonport::PatchContents contents;
    try {
        contents = PatchFile::Open(patch, PublicKey(), std::nullopt);
    } catch (const PatchError&) {
        return 0;
    }
    fuzz::Check(PatchFile::Build(contents.chunks, contents.dllVersion, PrivateKey()) == patch);
    return 0;
}
