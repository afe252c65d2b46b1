// The library decodes through the device's hardware: FFmpeg's libraries are
// the simulated driver's and the tests', never the library's own.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED names of a 64-bit ELF shared object; empty when it cannot be
// read as one.
std::vector<std::string> NeededLibraries(const std::string& path, std::string* error) {
    // Opening at the end makes tellg give the file's size; the seek back to the start must come
    // before the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> file(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    // A file that cannot be opened or read in full leaves an empty buffer, which the header check
    // below then rejects.
    if (!in.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()))) file.clear();
    auto fits = [&](uint64_t offset, uint64_t size) {
        // Subtracting instead of adding offset and size keeps a huge offset from wrapping round:
        // with 100 bytes, offset 90 and size 20 compare 20 with 10 and fail.
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof(header)) || memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        *error = "not a 64-bit ELF file";
        return {};
    }
    memcpy(&header, file.data(), sizeof(header));
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (size_t i = 0; i < segments.size(); ++i) {
        const uint64_t at = header.e_phoff + i * uint64_t(header.e_phentsize);
        // Entries larger than the struct are accepted, as the stride is the header's own; smaller
        // ones would make the copy run into the next entry.
        if (header.e_phentsize < sizeof(Elf64_Phdr) || !fits(at, sizeof(Elf64_Phdr))) {
            *error = "program headers outside the file";
            return {};
        }
        memcpy(&segments[i], file.data() + at, sizeof(Elf64_Phdr));
    }
    // Addresses in the dynamic section are virtual: the loaded segments map them.
    auto fileOffset = [&](uint64_t address, uint64_t* offset) {
        for (const Elf64_Phdr& s : segments) {
            // Only the part backed by file bytes counts, hence p_filesz. A segment at address
            // 0x2000 and offset 0x1000 maps 0x2340 to 0x1340.
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz) {
                *offset = s.p_offset + (address - s.p_vaddr);
                return true;
            }
        }
        return false;
    };
    std::vector<Elf64_Dyn> entries;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            if (!fits(at, sizeof(Elf64_Dyn))) break;
            Elf64_Dyn d;
            memcpy(&d, file.data() + at, sizeof(d));
            if (d.d_tag == DT_NULL) break;
            entries.push_back(d);
        }
    }
    // Names are offsets into the string table, whose entry may come after theirs, so it is looked
    // up in a pass of its own.
    uint64_t strtab = 0;
    for (const Elf64_Dyn& d : entries) {
        if (d.d_tag == DT_STRTAB && !fileOffset(d.d_un.d_ptr, &strtab)) {
            *error = "string table outside the loaded segments";
            return {};
        }
    }
    std::vector<std::string> names;
    for (const Elf64_Dyn& d : entries) {
        if (d.d_tag != DT_NEEDED) continue;
        const uint64_t at = strtab + d.d_un.d_val;
        if (!fits(at, 1)) {
            *error = "needed name outside the file";
            return {};
        }
        const char* begin = reinterpret_cast<const char*>(file.data() + at);
        // The length is bounded by the end of the file, so a name without a terminator is not read
        // past the buffer.
        names.emplace_back(begin, strnlen(begin, file.size() - at));
    }
    if (names.empty()) *error = "no needed libraries found";
    return names;
}

TEST(KX2E2ELink, TheLibraryNeedsNoFfmpegLibrary) {
    std::string error;
    const std::vector<std::string> needed = NeededLibraries(KX2_LIBRARY_FILE, &error);
    // An empty list would let the loop below pass without checking a name.
    ASSERT_FALSE(needed.empty()) << KX2_LIBRARY_FILE << ": " << error;
    bool platform = false;
    for (const std::string& name : needed) {
        // rfind from position 0 matches only a prefix: libavcodec.so gives 0 and fails, other
        // names give npos.
        EXPECT_NE(name.rfind("libav", 0), 0u) << name;
        EXPECT_NE(name.rfind("libsw", 0), 0u) << name;
        platform = platform || name.find("kx2platform") != std::string::npos;
    }
    // The reading itself works: the library's own platform stand-ins are there.
    EXPECT_TRUE(platform);
}

}  // namespace
