/*
 * Reads 8-bit 4:2:0 pictures from a Y4M file. open() parses the header's space-separated tags into
 * size and frame rate and rejects what the encoders cannot take; it has to succeed before next(),
 * which works out the frame size from those values. Each next() reads one FRAME line and then the
 * planes in one block, and tells a clean end of file from a damaged one.
 */
#include "KX2CliY4mReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "KX2CliText.h"

namespace kx2 {
namespace cli {

namespace {

// A header or frame line: up to the newline, bounded.
bool ReadLine(FILE* f, std::string* line) {
    line->clear();
    // `c` is an int so that EOF stays distinct from the byte 0xFF.
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c == '\n') return true;
        if (line->size() >= 4096) return false;
        line->push_back(char(c));
    }
    // Text read before the end of file stays in `line`; next() uses this to tell a clean end from
    // a broken line.
    return false;
}

bool ParseUint(const std::string& s, uint32_t* out) {
    // Nine digits reach at most 999999999, which fits both uint32_t and the int the frame rate is
    // stored in. Signs and blanks are refused, which strtoul() would accept.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *out = uint32_t(strtoul(s.c_str(), nullptr, 10));
    return true;
}

}  // namespace

KX2CliY4mReader::~KX2CliY4mReader() {
    if (mFile) fclose(mFile);
}

bool KX2CliY4mReader::open(const std::string& path, std::string* error) {
    mPath = path;
    mFile = fopen(path.c_str(), "rb");
    if (!mFile) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::string header;
    if (!ReadLine(mFile, &header) || header.rfind("YUV4MPEG2", 0) != 0) {
        *error = path + ": not a Y4M file";
        return false;
    }
    // Stands when the header has no C tag.
    std::string colorspace = "420jpeg";
    // Parsing starts after the 9 characters of "YUV4MPEG2".
    size_t at = 9;
    while (at < header.size()) {
        while (at < header.size() && header[at] == ' ') ++at;
        size_t end = header.find(' ', at);
        if (end == std::string::npos) end = header.size();
        // Only trailing spaces were left, so there is no tag to read.
        if (end == at) break;
        // The first letter is the tag and the rest its value: "F30000:1001" gives 'F' and a rate
        // of 30000 over 1001.
        const char tag = header[at];
        const std::string value = header.substr(at + 1, end - at - 1);
        at = end;
        // A malformed number becomes 0, so the size check after the loop reports it.
        if (tag == 'W' && !ParseUint(value, &mWidth)) mWidth = 0;
        if (tag == 'H' && !ParseUint(value, &mHeight)) mHeight = 0;
        if (tag == 'C') colorspace = value;
        if (tag == 'F') {
            const size_t colon = value.find(':');
            uint32_t num = 0, den = 0;
            if (colon == std::string::npos || !ParseUint(value.substr(0, colon), &num) ||
                !ParseUint(value.substr(colon + 1), &den) || num == 0 || den == 0) {
                *error = path + ": frame rate '" + value + "' is not N:D";
                return false;
            }
            mRateNum = int(num);
            mRateDen = int(den);
        }
    }
    if (mWidth == 0 || mHeight == 0 || mWidth > 16384 || mHeight > 16384) {
        *error = path + ": the header gives no picture size (W, H) up to 16384";
        return false;
    }
    // The names are compared whole, so a deeper format such as "420p10" is refused.
    if (colorspace != "420jpeg" && colorspace != "420mpeg2" && colorspace != "420paldv" &&
        colorspace != "420") {
        *error = path + ": C" + colorspace + " pictures; the encoders take 8-bit 4:2:0";
        return false;
    }
    return true;
}

KX2CliY4mReader::Read KX2CliY4mReader::next(std::vector<uint8_t>* frame, std::string* error) {
    std::string line;
    if (!ReadLine(mFile, &line)) {
        // End of file right where a frame line would begin is the normal end; a partial line is an
        // error.
        if (line.empty() && feof(mFile)) return Read::kEnd;
        *error = Printf("%s: frame %llu: no FRAME line", mPath.c_str(),
                        static_cast<unsigned long long>(mFrames));
        return Read::kError;
    }
    // Only the start is compared, so parameters after FRAME are accepted and ignored.
    if (line.rfind("FRAME", 0) != 0) {
        *error = Printf("%s: frame %llu: no FRAME line", mPath.c_str(),
                        static_cast<unsigned long long>(mFrames));
        return Read::kError;
    }
    // Chroma sizes round up for odd pictures: 5x3 has 3x2 chroma planes, so a frame is 15 + 2 * 6
    // = 27 bytes.
    const size_t chroma = size_t((mWidth + 1) / 2) * ((mHeight + 1) / 2);
    frame->resize(size_t(mWidth) * mHeight + 2 * chroma);
    if (fread(frame->data(), 1, frame->size(), mFile) != frame->size()) {
        *error = Printf("%s: frame %llu is cut short", mPath.c_str(),
                        static_cast<unsigned long long>(mFrames));
        return Read::kError;
    }
    // Only complete frames are counted, so the error messages above give the number of frames read
    // before the bad one.
    ++mFrames;
    return Read::kFrame;
}

}  // namespace cli
}  // namespace kx2
