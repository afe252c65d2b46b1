/*
 * Writes pictures to a file as Y4M or as raw samples, planar or NV12. open() must succeed first,
 * as it supplies the file and the frame rate; each write() then appends one picture, and close()
 * reports whether the buffered data could be written out. A Y4M file takes its size and depth from
 * the first picture and later ones must match, while raw files accept any mix.
 */
#include "KX2CliPictureWriter.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "KX2CliText.h"

namespace kx2 {
namespace cli {

KX2CliPictureWriter::~KX2CliPictureWriter() {
    // Acts only when close() has not run, since close() clears mFile; the result is dropped here.
    if (mFile) fclose(mFile);
}

bool KX2CliPictureWriter::open(const std::string& path, PictureFile kind, bool nv12, int rateNum,
                               int rateDen, std::string* error) {
    mPath = path;
    mKind = kind;
    mNv12 = nv12;
    mRateNum = rateNum;
    mRateDen = rateDen;
    mFile = fopen(path.c_str(), "wb");
    if (!mFile) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool KX2CliPictureWriter::write(const KX2CliPicture& p, std::string* error) {
    if (mKind == PictureFile::kY4m) {
        // The header waits for the first picture because only then are size and depth known.
        if (!mHeaderDone) {
            mWidth = p.width();
            mHeight = p.height();
            mBitDepth = p.bitDepth();
            fprintf(mFile, "YUV4MPEG2 W%u H%u F%d:%d Ip A0:0 %s\n", mWidth, mHeight, mRateNum,
                    mRateDen, mBitDepth > 8 ? "C420p10 XYSCSS=420P10" : "C420jpeg XYSCSS=420JPEG");
            mHeaderDone = true;
        } else if (p.width() != mWidth || p.height() != mHeight || p.bitDepth() != mBitDepth) {
            *error = Printf(
                "%s holds %ux%u %u-bit pictures; a %ux%u %u-bit one follows (a .yuv "
                "file takes every size)",
                mPath.c_str(), mWidth, mHeight, mBitDepth, p.width(), p.height(), p.bitDepth());
            return false;
        }
        fputs("FRAME\n", mFile);
    }
    bool ok = true;
    auto put = [&](const std::vector<uint8_t>& bytes) {
        ok = ok && fwrite(bytes.data(), 1, bytes.size(), mFile) == bytes.size();
    };
    if (mKind == PictureFile::kRaw && mNv12) {
        // Interleaved chroma; deeper samples keep their bits at the top (P010).
        const size_t bps = p.bytesPerSample();
        auto sample = [bps](const std::vector<uint8_t>& plane, size_t i, uint8_t* dst) {
            if (bps == 1) {
                dst[0] = plane[i];
                return;
            }
            // A 10-bit sample moves to the top of its 16 bits: 1023 becomes 0xFFC0, stored as C0
            // FF.
            const uint16_t v = uint16_t((plane[2 * i] | (plane[2 * i + 1] << 8)) << 6);
            dst[0] = uint8_t(v & 0xFF);
            dst[1] = uint8_t(v >> 8);
        };
        std::vector<uint8_t> luma(p.plane(0).size());
        for (size_t i = 0; i < luma.size() / bps; ++i) sample(p.plane(0), i, &luma[i * bps]);
        const size_t n = size_t(p.chromaWidth()) * p.chromaHeight();
        std::vector<uint8_t> uv(2 * n * bps);
        for (size_t i = 0; i < n; ++i) {
            // Cb goes before Cr in each pair: with one byte a sample, pair 3 fills bytes 6 and 7,
            // with two it fills bytes 12 to 15.
            sample(p.plane(1), i, &uv[2 * i * bps]);
            sample(p.plane(2), i, &uv[(2 * i + 1) * bps]);
        }
        put(luma);
        put(uv);
    } else {
        for (int c = 0; c < 3; ++c) put(p.plane(c));
    }
    if (!ok) {
        *error = "cannot write " + mPath + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool KX2CliPictureWriter::close(std::string* error) {
    if (!mFile) return true;
    // fclose flushes the stdio buffer, so a full disk may show up only here. mFile is cleared
    // either way, because the stream is gone even after a failure.
    const bool ok = fclose(mFile) == 0;
    mFile = nullptr;
    if (!ok) *error = "cannot write " + mPath + ": " + strerror(errno);
    return ok;
}

}  // namespace cli
}  // namespace kx2
