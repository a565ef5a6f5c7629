// Writes the seed corpora: make_seeds DIR fills DIR/<target>/ for every fuzz target, using
// the project's own cabinet writer and encoders, so that no binary file enters the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cabwriter/methods.h"
#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes one seed as DIR/seed-N and advances n. main resets n before each target, so every folder
// numbers its seeds from seed-0, and create_directories makes the folder on first use.
void Save(const fs::path& dir, int& n, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
// Little-endian: U16(out, 0x1234) appends 0x34 then 0x12, and U32 writes its low half first in the
// same way.
void U16(Bytes& out, uint32_t v) { out.push_back(v & 0xFF); out.push_back((v >> 8) & 0xFF); }
void U32(Bytes& out, uint32_t v) { U16(out, v & 0xFFFF); U16(out, v >> 16); }

// Text with repeats near and far, then bytes that do not compress.
Bytes Sample(size_t size, uint32_t seed) {
    Bytes b;
    const std::string words[] = {"update ", "client ", "folder\r\n", "patch ", "korvane "};
    uint32_t x = seed * 2654435761u + 1;
    // The output is fixed for a given seed. Until three quarters of size, whole words are
    // appended, so the last word may run past that mark. After it comes one byte from the
    // generator per step, and resize cuts off whatever overshot. For size 3000, words fill to at
    // least 2250 bytes, then single bytes run up to 3000.
    while (b.size() < size) {
        x = x * 1103515245u + 12345u;
        if (b.size() < size * 3 / 4) Append(b, words[(x >> 16) % 5]);
        else b.push_back(static_cast<uint8_t>(x >> 16));
    }
    b.resize(size);
    return b;
}

// One folder encoded by a method, as frames in the decoder targets' layout.
Bytes Frames(const std::string& method, uint8_t choice, const Bytes& data) {
    Bytes out{choice};
    for (const auto& block : cabwriter::MakeEncoder(method)->encodeFolder(data.data(), data.size())) {
        // Each frame is a zero byte, then the compressed and uncompressed sizes as 16-bit
        // little-endian values, then the compressed bytes.
        out.push_back(0);
        U16(out, static_cast<uint32_t>(block.data.size()));
        U16(out, block.uncompressedSize);
        out.insert(out.end(), block.data.begin(), block.data.end());
    }
    return out;
}

// A cabinet set in the FDI target's layout.
Bytes CabinetSet(const cabwriter::Settings& settings, const std::vector<Bytes>& files, bool newFolder) {
    cabwriter::Writer writer(settings);
    for (size_t i = 0; i < files.size(); ++i) {
        // With newFolder the last file opens an mszip folder of its own after the folder the
        // writer had open.
        if (newFolder && i == files.size() - 1) writer.startFolder("mszip");
        writer.addFile("dir\\file" + std::to_string(i) + ".txt", files[i]);
    }
    const auto cabinets = writer.finish();
    // An empty set, or one of more than four cabinets, yields an empty seed, which Save still
    // writes.
    if (cabinets.empty() || cabinets.size() > 4) return {};
    // Header is cabinet count minus one and three zero bytes; every cabinet but the last is
    // preceded by its size. Three cabinets give 2,0,0,0, size0, cab0, size1, cab1, cab2.
    Bytes out{static_cast<uint8_t>(cabinets.size() - 1), 0, 0, 0};
    for (size_t i = 0; i < cabinets.size(); ++i) {
        if (i + 1 < cabinets.size()) U32(out, static_cast<uint32_t>(cabinets[i].bytes.size()));
        out.insert(out.end(), cabinets[i].bytes.begin(), cabinets[i].bytes.end());
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Both samples are fixed by their seeds, so running the tool again writes the same corpora.
    const Bytes small = Sample(3000, 1), large = Sample(70000, 2);

    int n = 0;
    // Five fdi_copy_fuzz seeds per method, forty in all, numbered on from one method to the next.
    for (const std::string method : {"none", "mszip", "quantum:10", "quantum:16", "quantum:21",
                                     "lzx:15", "lzx:18", "lzx:21"}) {
        cabwriter::Settings s;
        s.method = method;
        Save(root / "fdi_copy_fuzz", n, CabinetSet(s, {small, Sample(500, 3)}, true));
        // The same method again, with reserved space in header, folder and data records and with
        // checksums off.
        s.headerReserve = 6;
        s.folderReserve = 3;
        s.dataReserve = 2;
        s.checksums = false;
        Save(root / "fdi_copy_fuzz", n, CabinetSet(s, {Sample(40000, 4)}, false));
        // Back to default settings, with each cabinet capped at 1400 bytes, below the 2400 bytes
        // of input.
        s = {};
        s.method = method;
        s.maxCabinetSize = 1400;
        Save(root / "fdi_copy_fuzz", n, CabinetSet(s, {Sample(1500, 5), Sample(900, 6)}, false));
        // Sets as common writers lay them out: files that begin in the carried part of a
        // folder, empty ones among them, and a folder after the open one; and the closed
        // layout, where such files start a folder of their own.
        s.maxCabinetSize = method == "none" ? 18000 : 7000;
        // 48500 bytes over seven files; under the 18000-byte cap the stored set needs at least
        // three cabinets.
        const std::vector<Bytes> files = {Sample(14000, 7), {}, Sample(4000, 8), Sample(20000, 9),
                                          {}, Sample(1500, 10), Sample(9000, 11)};
        Save(root / "fdi_copy_fuzz", n, CabinetSet(s, files, true));
        // The same files in the closed layout, without the extra mszip folder.
        s.layout = cabwriter::SetLayout::ClosedFolders;
        Save(root / "fdi_copy_fuzz", n, CabinetSet(s, files, false));
    }

    n = 0;
    // Choice 0 leaves the top bit clear, so mszip_fuzz uses the processor's build of the loop.
    for (const Bytes* data : {&small, &large}) Save(root / "mszip_fuzz", n, Frames("mszip", 0, *data));
    n = 0;
    // The choice byte bits - 15 gives 0, 2 and 6, and lzx_fuzz's window 2^(15 + byte % 7) then
    // equals the encoder's 2^bits.
    for (int bits : {15, 17, 21})
        for (const Bytes* data : {&small, &large})
            Save(root / "lzx_fuzz", n, Frames("lzx:" + std::to_string(bits), bits - 15, *data));
    n = 0;
    // The low nibble bits - 10 (0, 5, 11) gives back the exponent through 10 + nibble % 12; spill
    // 0x10 sets bit 4, which makes quantum_fuzz refuse the window allocation.
    for (int bits : {10, 15, 21})
        for (uint8_t spill : {0, 0x10})
            for (const Bytes* data : {&small, &large})
                Save(root / "quantum_fuzz", n,
                     Frames("quantum:" + std::to_string(bits), static_cast<uint8_t>(bits - 10) | spill, *data));

    n = 0;
    const std::string ini =
        "; comment\r\n[Update]\r\nVersion=12\r\nServer = patch.example\r\n[Files]\r\nCount=-3\r\n"
        "Name1=a.txt\r\n[empty]\r\nkey\r\n=novalue\r\n";
    for (const std::string queries : {"update\x01version\nUPDATE\x01Server\nfiles\x01count",
                                      "Files\x01name1\nempty\x01key\nnone\x01x"}) {
        // The first byte is 255 for an odd-length query text and 7 for an even one; a zero byte
        // ends the queries and the INI text follows.
        Bytes b{static_cast<uint8_t>(queries.size() % 2 ? 255 : 7)};
        Append(b, queries);
        b.push_back(0);
        Append(b, ini);
        Save(root / "ini_fuzz", n, b);
    }

    n = 0;
    // Caret-quoted arguments: one full line, one with adjacent carets and a leading space, one
    // with a 300-character argument.
    for (const std::string& line : std::vector<std::string>{"Update.exe ^C:\\Game\\patch.cab^ ^C:\\Game^ ^1^ ^Game.exe^",
                                   "\"Update\" ^^abc^ ^ 42^", "Update ^" + std::string(300, 'x') + "^"}) {
        Bytes b;
        Append(b, line);
        Save(root / "command_line_fuzz", n, b);
    }
    return 0;
}
