/*
 * Writes and reads the signed patch container. Build puts the header and the chunks into one
 * buffer and appends the signature over it. Open walks the same layout with a bounds-checked
 * Reader, and checks the signature before it uses the flags, the version or the chunk table.
 * ReadFile supplies the bytes under a size limit, and Verify is Open with its PatchError turned
 * into a result. A change to the layout has to be made in both Build and Open.
 */
#include "patch/PatchFile.h"

#include <nettle/eddsa.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "engine/core/BuildSettings.h"
#include "patch/Defaults.h"
#include "patch/PatchKeys.h"

namespace moonport {
namespace {

constexpr char kMagic[4] = {'M', 'P', 'C', 'P'};

void PutU16(engine::Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Lowest byte first, whatever the byte order of the machine: 0x01020304 is written as 04 03 02 01.
void PutU32(engine::Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void PutText(engine::Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Reads the signed part of a patch; every read is bounds-checked against the end.
class Reader {
  public:
    explicit Reader(engine::ByteView bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - pos_; }

    std::uint16_t U16(const char* what) {
        Need(2, what);
        std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t U32(const char* what) {
        Need(4, what);
        std::uint32_t v = 0;
        // Starts at the highest byte, which is stored last, and shifts the rest in below it: 04 03
        // 02 01 gives 0x01020304.
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
        }
        pos_ += 4;
        return v;
    }
    std::string Text(std::size_t length, const char* what) {
        Need(length, what);
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
        pos_ += length;
        return s;
    }

  private:
    void Need(std::size_t n, const char* what) const {
        // Compares with what is left instead of adding n to the position, so a huge length from
        // the file cannot wrap around and pass. The position never goes beyond the end, which
        // keeps the subtraction in remaining() from wrapping too.
        if (remaining() < n) {
            throw PatchError(std::string("the patch is truncated in ") + what);
        }
    }

    engine::ByteView bytes_;
    std::size_t pos_ = 0;
};

// The nettle calls take bare pointers and read 32 bytes without knowing the real size, so the
// length has to be checked before them.
void CheckKeySize(engine::ByteView key, const char* what) {
    if (key.size() != PatchFile::kKeySize) {
        throw PatchError(std::string("the ") + what + " is " + std::to_string(key.size()) +
                         " bytes, an Ed25519 key is 32");
    }
}

}  // namespace

engine::Bytes PatchFile::Build(const std::vector<PatchChunk>& chunks, std::int32_t dllVersion,
                               engine::ByteView privateKey) {
    CheckKeySize(privateKey, "private key");
    if (chunks.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw PatchError("too many chunks for one patch");
    }
    engine::Bytes out(std::begin(kMagic), std::end(kMagic));
    PutU16(out, kFormatVersion);
    PutU16(out, 0);
    // A negative version keeps its bit pattern: -1 is stored as FF FF FF FF, and Open casts it
    // back to -1.
    PutU32(out, static_cast<std::uint32_t>(dllVersion));
    PutU32(out, static_cast<std::uint32_t>(chunks.size()));
    for (const auto& chunk : chunks) {
        if (chunk.name.empty() || chunk.name.size() > std::numeric_limits<std::uint16_t>::max()) {
            throw PatchError("a patch chunk name must be 1 to 65535 bytes, not " +
                             std::to_string(chunk.name.size()));
        }
        if (chunk.code.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw PatchError("the patch chunk '" + chunk.name + "' is larger than 4 GiB");
        }
        PutU16(out, static_cast<std::uint16_t>(chunk.name.size()));
        PutText(out, chunk.name);
        PutU32(out, static_cast<std::uint32_t>(chunk.code.size()));
        PutText(out, chunk.code);
    }
    const engine::Bytes publicKey = PublicKeyFor(privateKey);
    // The size is taken before the buffer grows, so the signature covers the header and chunks but
    // not itself. The pointers passed to the signing call are read after the resize, which may
    // move the buffer.
    const std::size_t signedSize = out.size();
    out.resize(signedSize + kSignatureSize);
    ed25519_sha512_sign(publicKey.data(), privateKey.data(), signedSize, out.data(), out.data() + signedSize);
    return out;
}

PatchContents PatchFile::Open(engine::ByteView bytes, engine::ByteView publicKey,
                              std::optional<std::int32_t> expectedDllVersion) {
    CheckKeySize(publicKey, "public key");
    // The smallest patch has no chunks and takes 16 + 64 = 80 bytes. This check also keeps the
    // subtraction for the body from wrapping and guarantees the bytes that the magic comparison
    // reads.
    if (bytes.size() < kHeaderSize + kSignatureSize) {
        throw PatchError("the file is " + std::to_string(bytes.size()) +
                         " bytes, too short for a code patch");
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        throw PatchError("the file is not a code patch (bad magic)");
    }
    const engine::ByteView body = bytes.first(bytes.size() - kSignatureSize);
    const engine::ByteView signature = bytes.last(kSignatureSize);
    Reader reader(body);
    // The magic was compared above; this only moves the reader past it.
    reader.Text(sizeof kMagic, "the header");
    const std::uint16_t format = reader.U16("the header");
    // Checked ahead of the signature, so a patch in another format is reported as such and not as
    // altered.
    if (format != kFormatVersion) {
        throw PatchError("the patch format " + std::to_string(format) + " is not supported (expected " +
                         std::to_string(kFormatVersion) + ")");
    }
    // Nothing after the format is trusted until the signature holds.
    if (ed25519_sha512_verify(publicKey.data(), body.size(), body.data(), signature.data()) != 1) {
        throw PatchError(
            "the signature does not match the publisher's key (the file was altered or signed "
            "with another key)");
    }
    if (const std::uint16_t flags = reader.U16("the header"); flags != 0) {
        throw PatchError("the patch has unknown flags " + std::to_string(flags));
    }
    PatchContents contents;
    contents.dllVersion = static_cast<std::int32_t>(reader.U32("the header"));
    // Without an expected version, any version that carries a valid signature is accepted.
    if (expectedDllVersion && contents.dllVersion != *expectedDllVersion) {
        throw PatchError("the patch was built for dll version " + std::to_string(contents.dllVersion) +
                         ", not " + std::to_string(*expectedDllVersion));
    }
    const std::uint32_t count = reader.U32("the header");
    // Each chunk takes at least 7 bytes, so a count beyond that is a lie before any allocation.
    if (count > reader.remaining() / 7) {
        throw PatchError("the patch claims " + std::to_string(count) + " chunks in " +
                         std::to_string(reader.remaining()) + " bytes");
    }
    contents.chunks.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        PatchChunk chunk;
        // The inner read runs first and moves past the length, so Text starts at the name itself.
        // The code below is read the same way.
        chunk.name = reader.Text(reader.U16("a chunk name"), "a chunk name");
        if (chunk.name.empty()) {
            throw PatchError("the patch chunk " + std::to_string(i) + " has an empty name");
        }
        chunk.code = reader.Text(reader.U32("a chunk"), "a chunk");
        contents.chunks.push_back(std::move(chunk));
    }
    // The chunk table has to end exactly where the signature begins.
    if (reader.remaining() != 0) {
        throw PatchError("the patch has " + std::to_string(reader.remaining()) +
                         " stray bytes after its chunks");
    }
    return contents;
}

bool PatchFile::Verify(engine::ByteView bytes, std::int32_t expectedDllVersion, engine::ByteView publicKey,
                       std::string& error) {
    // Only PatchError becomes a false result; another exception, such as std::bad_alloc, still
    // reaches the caller.
    try {
        Open(bytes, publicKey, expectedDllVersion);
        error.clear();
        return true;
    } catch (const PatchError& e) {
        error = e.what();
        return false;
    }
}

engine::Bytes PatchFile::ReadFile(const std::filesystem::path& path) {
    const long long limit =
        engine::BuildSettings::GetInt(patch_defaults::kMaxSizeSetting, patch_defaults::kMaxSize);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw PatchError("cannot open the patch file '" + path.string() + "'");
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg reports a failed seek as -1, which must not reach the cast to an unsigned size below.
    if (size < 0) {
        throw PatchError("cannot read the patch file '" + path.string() + "'");
    }
    // The limit is applied before the buffer is allocated, so an oversized file costs no memory.
    if (size > limit) {
        throw PatchError("the patch file '" + path.string() + "' is " + std::to_string(size) +
                         " bytes, above the limit of " + std::to_string(limit));
    }
    in.seekg(0, std::ios::beg);
    engine::Bytes bytes(static_cast<std::size_t>(size));
    // A read that delivers fewer bytes than asked for, as when the file shrank meanwhile, counts
    // as a failure. An empty file passes here and is refused by Open as too short.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw PatchError("cannot read the patch file '" + path.string() + "'");
    }
    return bytes;
}

}  // namespace moonport
